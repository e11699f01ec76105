target_sources(tulgo_core PRIVATE linux/installer_verify.cpp)
