# Provides the INTERFACE target godot_headers: the engine's GDNative C headers, as SYSTEM
# includes. They come from GODOT_HEADERS_DIR or, when that is empty, from the fetch
# script, which keeps them in a cache outside the source tree.
if(NOT GODOT_HEADERS_DIR)
	message(STATUS "Fetching the GDNative headers of the engine's source package")
	execute_process(
		COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-godot-headers"
		OUTPUT_VARIABLE _godot_headers
		OUTPUT_STRIP_TRAILING_WHITESPACE
		RESULT_VARIABLE _godot_headers_result)
	if(NOT _godot_headers_result EQUAL 0)
		message(FATAL_ERROR "Could not fetch the GDNative headers (see above). Pass -DGODOT_HEADERS_DIR=... for a directory that holds them.")
	endif()
	set(GODOT_HEADERS_DIR "${_godot_headers}" CACHE PATH "Directory of the GDNative C headers (with gdnative_api_struct.gen.h); fetched when empty" FORCE)
endif()
if(NOT EXISTS "${GODOT_HEADERS_DIR}/gdnative_api_struct.gen.h")
	message(FATAL_ERROR "GODOT_HEADERS_DIR=${GODOT_HEADERS_DIR} holds no gdnative_api_struct.gen.h")
endif()
message(STATUS "GDNative headers: ${GODOT_HEADERS_DIR}")

add_library(godot_headers INTERFACE)
target_include_directories(godot_headers SYSTEM INTERFACE "${GODOT_HEADERS_DIR}")
