# Start-up and the program.
target_sources(tulgo_ui PRIVATE ctulgo_app.cpp)
add_executable(tulgo main.cpp)
target_link_libraries(tulgo PRIVATE tulgo_ui)
