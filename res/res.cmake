# The window images, drawn by tools/imagegen and committed here. AUTORCC
# compiles the resource file as part of tulgo_ui itself.
set_property(TARGET tulgo_ui PROPERTY AUTORCC ON)
target_sources(tulgo_ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/res.qrc)
