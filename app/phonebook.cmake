target_sources(tulgo_core PRIVATE phonebook.cpp)
