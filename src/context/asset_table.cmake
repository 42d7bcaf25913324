# velmora_asset_table(TARGET_NAME DIST_DIR SYMBOL
#                     [OVERLAY_DIR dir] [OVERLAY_DEPENDS file...])
#
# Packs every file below DIST_DIR into a static library TARGET_NAME exposing
#   const velmora::context::FrontendAssetTable& SYMBOL();
# (SYMBOL is namespace-qualified, e.g. velmora::context::embedded_frontend_assets;
# declare it in a header of your own). The table is rebuilt whenever a file in
# DIST_DIR is added, removed or changed.
#
# OVERLAY_DIR names a second folder whose files are made during the build by
# other rules (list them in OVERLAY_DEPENDS); its paths join those of DIST_DIR
# and must not repeat one.
function(velmora_asset_table TARGET_NAME DIST_DIR SYMBOL)
  cmake_parse_arguments(ARG "" "OVERLAY_DIR" "OVERLAY_DEPENDS" ${ARGN})
  # CONFIGURE_DEPENDS re-runs the glob on every build, so a new or deleted
  # file re-packs the table without a manual re-configure.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${DIST_DIR}/*")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${TARGET_NAME}")
  set(out_cpp "${out_dir}/${TARGET_NAME}.cpp")
  set(out_blob "${out_dir}/${TARGET_NAME}.bin")
  set(folders "${DIST_DIR}")
  if(ARG_OVERLAY_DIR)
    list(APPEND folders "${ARG_OVERLAY_DIR}")
  endif()
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_blob}"
    COMMAND velmora_asset_pack --symbol "${SYMBOL}" --cpp "${out_cpp}" --blob "${out_blob}" ${folders}
    DEPENDS velmora_asset_pack ${inputs} ${ARG_OVERLAY_DEPENDS}
    COMMENT "Packing front-end assets into ${TARGET_NAME}"
    VERBATIM)
  add_library(${TARGET_NAME} STATIC "${out_cpp}")
  # The .cpp pulls the blob in through the assembler, which the compiler's own
  # dependency scan cannot see.
  set_source_files_properties("${out_cpp}" PROPERTIES OBJECT_DEPENDS "${out_blob}")
  target_link_libraries(${TARGET_NAME} PUBLIC velmora_context)
  velmora_target_defaults(${TARGET_NAME})
endfunction()
