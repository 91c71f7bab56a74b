/*
 * Counts the modal loops of each thread, one for every living ModalLoopScope.
 */
#include "user/modal.h"

namespace telvio::user {

namespace {
thread_local int t_modalLoops = 0;
}

int ModalLoopDepth() {
    return t_modalLoops;
}

ModalLoopScope::ModalLoopScope() {
    ++t_modalLoops;
}

ModalLoopScope::~ModalLoopScope() {
    --t_modalLoops;
}

} // namespace telvio::user
