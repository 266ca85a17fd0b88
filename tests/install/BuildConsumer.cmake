# Installs BUILD_TREE into PREFIX, then builds against the installed package
# alone, with the compilers and sanitizers of the build:
#   - the project SOURCE in BINARY (find_package),
#   - the installed examples, from their own CMake project, in BINARY/examples,
#   - the C example with the flags of `pkg-config --cflags --libs qlxapi`, which
#     must name neither APR nor protobuf, and which compiles without a header
#     of either,
#   - the message-interface example with those of qlxapi-messages.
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
set(examples ${PREFIX}/${DATADIR}/qlxapi/examples)
foreach(file ${PREFIX}/${DATADIR}/qlxapi/QLXAPIMsgs.proto ${PREFIX}/${DATADIR}/qlxapi/QLXMsgs.proto
             ${examples}/CMakeLists.txt)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE} -fno-omit-frame-pointer")
endif()
function(build_project source binary)
  run(${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}"
      "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
  run(${CMAKE_COMMAND} --build ${binary})
endfunction()
build_project(${SOURCE} ${BINARY})
build_project(${examples} ${BINARY}/examples)

# Hosts built without CMake.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
function(pkg_flags variable)
  execute_process(COMMAND pkg-config --cflags --libs ${ARGN}
    OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ${ARGN}")
  endif()
  separate_arguments(out UNIX_COMMAND "${out}")
  set(${variable} ${out} PARENT_SCOPE)
endfunction()
separate_arguments(sanitize UNIX_COMMAND "${flags}")
set(rpath -Wl,-rpath,${PREFIX}/${LIBDIR})

pkg_flags(c_flags qlxapi)
if(c_flags MATCHES "apr-1|protobuf|_REENTRANT")
  message(FATAL_ERROR "pkg-config qlxapi gives a C host more than the library: ${c_flags}")
endif()
set(depfile ${BINARY}/qlx_c_quotes_pkgconfig.d)
run(${C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror ${sanitize} ${examples}/qlx_c_quotes.c
    ${c_flags} ${rpath} -MD -MF ${depfile} -o ${BINARY}/qlx_c_quotes_pkgconfig)
file(READ ${depfile} headers)
if(headers MATCHES "apr-1|google/protobuf")
  message(FATAL_ERROR "the C host compiled with a header of APR or protobuf: ${headers}")
endif()

pkg_flags(message_flags qlxapi-messages libglog)
run(${CXX_COMPILER} -std=c++17 -pthread ${sanitize} ${examples}/qlx_messages.cpp
    ${message_flags} ${rpath} -o ${BINARY}/qlx_messages_pkgconfig)
