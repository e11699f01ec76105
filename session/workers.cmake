target_sources(tulgo_core PRIVATE session_workers.cpp)
