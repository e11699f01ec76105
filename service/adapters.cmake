target_sources(tulgo_core PRIVATE adapters.cpp)
