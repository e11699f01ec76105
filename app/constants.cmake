target_sources(tulgo_core PRIVATE
  program_constants.cpp
  session_state.cpp)
