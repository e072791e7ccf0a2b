# The three sheets are drawn; the blend sheet lays the masks sheet over the frame.
set(sheet_dir ${CMAKE_CURRENT_BINARY_DIR}/render_sheet_smoke)
file(MAKE_DIRECTORY ${sheet_dir})
add_test(NAME render_sheet_masks COMMAND render_sheet masks ${sheet_dir}/masks.png)
add_test(NAME render_sheet_blend COMMAND render_sheet blend ${sheet_dir}/masks.png ${sheet_dir}/frame.png ${sheet_dir}/blend.png)
add_test(NAME render_sheet_frame COMMAND render_sheet frame ${CMAKE_CURRENT_SOURCE_DIR}/render_sheet/fixture.json 1.5 ${sheet_dir}/frame.png)
set_tests_properties(render_sheet_blend PROPERTIES DEPENDS "render_sheet_masks;render_sheet_frame")
set_tests_properties(render_sheet_masks render_sheet_blend render_sheet_frame PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# Every effect kind over the frame, and one chain through a mask scope.
add_test(NAME render_sheet_effects COMMAND render_sheet effects ${sheet_dir}/frame.png ${sheet_dir}/effects.png)
add_test(NAME render_sheet_chain COMMAND render_sheet chain ${sheet_dir}/frame.png sepia,shapeMask,gaussianBlur ${sheet_dir}/chain.png)
set_tests_properties(render_sheet_effects render_sheet_chain PROPERTIES DEPENDS render_sheet_frame ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# The transition sheet mixes the masks sheet into the frame; the text sheet stands alone.
add_test(NAME render_sheet_transitions COMMAND render_sheet transitions ${sheet_dir}/frame.png ${sheet_dir}/masks.png ${sheet_dir}/transitions.png)
add_test(NAME render_sheet_text COMMAND render_sheet text ${sheet_dir}/text.png)
set_tests_properties(render_sheet_transitions PROPERTIES DEPENDS "render_sheet_masks;render_sheet_frame")
set_tests_properties(render_sheet_transitions render_sheet_text PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
# Every transition at full size, one frame each.
add_test(NAME render_sheet_full_transitions COMMAND render_sheet full-transitions ${sheet_dir}/frame.png ${sheet_dir}/masks.png ${sheet_dir}/transitions-1080p)
set_tests_properties(render_sheet_full_transitions PROPERTIES DEPENDS "render_sheet_masks;render_sheet_frame" ENVIRONMENT QT_QPA_PLATFORM=offscreen)
