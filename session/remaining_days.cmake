target_sources(tulgo_core PRIVATE remaining_days.cpp)
