target_sources(tulgo_ui PRIVATE session_operations.cpp)
