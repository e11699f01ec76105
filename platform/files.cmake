# The Linux side of the platform layer (paths, data protection, adapters,
# the Internet check, shell starts, the single-instance lock).
target_sources(tulgo_core PRIVATE
  linux/paths.cpp
  linux/data_protection.cpp
  linux/secret_service_key.cpp
  linux/adapters_netlink.cpp
  linux/internet.cpp
  linux/shell.cpp
  linux/single_instance.cpp
  single_instance.h)  # for moc: its class has signals
