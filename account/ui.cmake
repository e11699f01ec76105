# The login window with its login exchange, and the options window.
target_sources(tulgo_ui PRIVATE
  login_dialog.cpp
  login_exchange.cpp
  options_dialog.cpp)
