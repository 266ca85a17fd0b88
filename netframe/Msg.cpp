/*
 * Holds the one explicit instantiation of CHeadedMsg for MSG_HEAD.
 */
#include "netframe/Msg.h"

template class CHeadedMsg<MSG_HEAD>;
