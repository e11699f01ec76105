# The window images, drawn by tools/imagegen and committed here.
qt_add_resources(tulgo_res_sources ${CMAKE_CURRENT_SOURCE_DIR}/res.qrc)
target_sources(tulgo_ui PRIVATE ${tulgo_res_sources})
