target_sources(tulgo_core PRIVATE settings_file.cpp)
