target_sources(tulgo_core PRIVATE linux/dialer_client.cpp)
