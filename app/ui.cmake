# Start-up and the program.
target_sources(tulgo_ui PRIVATE ctulgo_app.cpp)
add_executable(tulgo main.cpp)
target_link_libraries(tulgo PRIVATE tulgo_ui)
# The phonebook is written next to the program file under the connection's
# name ("tulgo"), so the program file itself must be named otherwise.
set_target_properties(tulgo PROPERTIES OUTPUT_NAME tulgo-client)
