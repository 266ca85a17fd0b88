# Installs BUILD_TREE into PREFIX, then configures and builds the project
# SOURCE in BINARY against it, with the compilers and sanitizers of the build.
foreach(dir ${PREFIX} ${BINARY})
  file(REMOVE_RECURSE ${dir})
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_TREE} --prefix ${PREFIX})

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE} -fno-omit-frame-pointer")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX}
    -DQLX_EXAMPLE=${PREFIX}/${DATADIR}/qlxapi/examples/qlx_quotes.cpp
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${BINARY})

# The installed example once more, built as a host without CMake builds it:
# with the flags pkg-config gives for qlxapi.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs qlxapi
  OUTPUT_VARIABLE pkgflags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know qlxapi")
endif()
separate_arguments(pkgflags UNIX_COMMAND "${pkgflags}")
separate_arguments(sanitize UNIX_COMMAND "${flags}")
run(${CXX_COMPILER} -std=c++17 ${sanitize} ${PREFIX}/${DATADIR}/qlxapi/examples/qlx_quotes.cpp
    ${pkgflags} -Wl,-rpath,${PREFIX}/${LIBDIR} -o ${BINARY}/qlx_quotes_pkgconfig)
