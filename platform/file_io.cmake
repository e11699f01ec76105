target_sources(tulgo_core PRIVATE linux/file_io.cpp)
