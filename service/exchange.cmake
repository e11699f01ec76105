target_sources(tulgo_core PRIVATE
  scrambler.cpp
  http_exchange.cpp
  service_api.cpp)
