# The pages: `npm ci` (only when the lockfile changes), then the page build (type check and
# esbuild, scripts/build.mjs) into dist/, then the asset table generated from dist/ and compiled
# into dictora_ui_assets.
# Both npm steps run under a lock on the lockfile, so parallel build folders never race on
# node_modules/ or dist/.
find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)
find_program(FLOCK_EXECUTABLE flock REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(_ui ${CMAKE_CURRENT_LIST_DIR})
set(_dist ${CMAKE_SOURCE_DIR}/dist)
set(_stamp_dir ${CMAKE_BINARY_DIR}/ui)
file(MAKE_DIRECTORY ${_stamp_dir})
file(GLOB_RECURSE _ui_sources CONFIGURE_DEPENDS ${_ui}/src/*.ts ${_ui}/pages/*.html
     ${_ui}/styles/*.css)

add_custom_command(
  OUTPUT ${_stamp_dir}/npm-ci.stamp ${_ui}/node_modules/.package-lock.json
  COMMAND ${FLOCK_EXECUTABLE} ${_ui}/package-lock.json ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${_stamp_dir}/npm-ci.stamp
  DEPENDS ${_ui}/package.json ${_ui}/package-lock.json
  WORKING_DIRECTORY ${_ui}
  COMMENT "Installing the page tooling (npm ci)"
  VERBATIM)

add_custom_command(
  OUTPUT ${_stamp_dir}/dist.stamp ${_dist}/history.html ${_dist}/indicator.html
  COMMAND ${FLOCK_EXECUTABLE} ${_ui}/package-lock.json ${NODE_EXECUTABLE} ${_ui}/scripts/build.mjs
          --out ${_dist}
  COMMAND ${CMAKE_COMMAND} -E touch ${_stamp_dir}/dist.stamp
  DEPENDS ${_stamp_dir}/npm-ci.stamp ${_ui_sources} ${_ui}/tsconfig.json ${_ui}/scripts/build.mjs
  WORKING_DIRECTORY ${_ui}
  COMMENT "Building the pages into dist/"
  VERBATIM)

add_executable(dictora_embed ${_ui}/embed_tool.cpp)
target_link_libraries(dictora_embed PRIVATE PkgConfig::BROTLI)

set(_generated ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
add_custom_command(
  OUTPUT ${_generated}
  COMMAND ${FLOCK_EXECUTABLE} ${_ui}/package-lock.json $<TARGET_FILE:dictora_embed> ${_generated} ${_dist} kIconPng=${_ui}/icons/32x32.png kIconRgba=${_ui}/icons/32x32.rgba
  DEPENDS dictora_embed ${_stamp_dir}/dist.stamp ${_ui}/icons/32x32.png ${_ui}/icons/32x32.rgba
  COMMENT "Embedding the pages"
  VERBATIM)

add_library(dictora_ui_assets STATIC ${_generated})
target_include_directories(dictora_ui_assets PUBLIC ${_ui})
target_link_libraries(dictora_ui_assets PUBLIC PkgConfig::BROTLI)
