# The status window.
target_sources(tulgo_ui PRIVATE status_window.cpp)
