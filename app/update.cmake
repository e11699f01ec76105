# The update: installer download, verification and launch (core), and its window.
target_sources(tulgo_core PRIVATE installer_download.cpp)
target_sources(tulgo_ui PRIVATE update_window.cpp)
