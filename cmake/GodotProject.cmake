# The drop-in addon that `cmake --install` lays out (component "addon"), and a helper that
# lays out a Godot project in the build tree with that addon installed into it.
set(LAURELKEEP_ADDON_DIR "addons/laurelkeep")

install(TARGETS gdlaurelkeep LIBRARY DESTINATION "${LAURELKEEP_ADDON_DIR}/bin" COMPONENT addon)
install(TARGETS laurelkeep LIBRARY DESTINATION "${LAURELKEEP_ADDON_DIR}/bin" COMPONENT addon NAMELINK_SKIP)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/addon/laurelkeep.gdnlib" "${CMAKE_CURRENT_LIST_DIR}/addon/laurelkeep.gdns"
	DESTINATION "${LAURELKEEP_ADDON_DIR}" COMPONENT addon)

# laurelkeep_godot_project(<target> SOURCE <dir> DESTINATION <dir> [DEPENDS <targets>...])
# Copies the project at SOURCE to DESTINATION (in the build tree) and installs the addon
# into it, whenever the plug-in or the project's files change.
function(laurelkeep_godot_project target)
	cmake_parse_arguments(ARG "" "SOURCE;DESTINATION" "DEPENDS" ${ARGN})
	file(GLOB_RECURSE project_files CONFIGURE_DEPENDS "${ARG_SOURCE}/*")
	set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
	add_custom_command(OUTPUT "${stamp}"
		COMMAND "${CMAKE_COMMAND}" -E rm -rf "${ARG_DESTINATION}"
		COMMAND "${CMAKE_COMMAND}" -E copy_directory "${ARG_SOURCE}" "${ARG_DESTINATION}"
		COMMAND "${CMAKE_COMMAND}" --install "${CMAKE_BINARY_DIR}" --prefix "${ARG_DESTINATION}" --component addon
		COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
		DEPENDS ${project_files} gdlaurelkeep laurelkeep ${ARG_DEPENDS}
			"${PROJECT_SOURCE_DIR}/cmake/addon/laurelkeep.gdnlib" "${PROJECT_SOURCE_DIR}/cmake/addon/laurelkeep.gdns"
		COMMENT "Laying out the Godot project ${ARG_DESTINATION}"
		VERBATIM)
	add_custom_target(${target} ALL DEPENDS "${stamp}")
endfunction()
