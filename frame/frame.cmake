target_sources(tulgo_ui PRIVATE
  gui_call.cpp
  message_box.cpp
  modal_loop.cpp
  skin_button.cpp
  skin_images.cpp
  skinned_dialog.cpp
  window_shell.cpp
  wnd_shadow.cpp)
