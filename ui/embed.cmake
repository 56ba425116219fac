# Placeholder until the page build is wired: the embedded asset table library.
add_library(dictora_ui_assets INTERFACE)
