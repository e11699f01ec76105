/*
 * Hands out one process-wide SessionState, built on the first call.
 */
#include "app/session_state.h"

namespace tulgo {

SessionState& Session()
{
    static SessionState state;
    return state;
}

}  // namespace tulgo
