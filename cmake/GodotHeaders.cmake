# Provides the INTERFACE target godot_headers: the engine's GDNative C headers, as SYSTEM
# includes. They come from GODOT_HEADERS_DIR or, when that is empty, from the fetch
# script, which keeps them in a cache outside the source tree (fetched again should that
# cache have gone since the last configure).
if(GODOT_HEADERS_DIR)
	set(_godot_headers "${GODOT_HEADERS_DIR}")
elseif(GODOT_FETCHED_HEADERS_DIR AND EXISTS "${GODOT_FETCHED_HEADERS_DIR}/gdnative_api_struct.gen.h")
	set(_godot_headers "${GODOT_FETCHED_HEADERS_DIR}")
else()
	message(STATUS "Fetching the GDNative headers of the engine's source package")
	execute_process(
		COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-godot-headers"
		OUTPUT_VARIABLE _godot_headers
		OUTPUT_STRIP_TRAILING_WHITESPACE
		RESULT_VARIABLE _godot_headers_result)
	if(NOT _godot_headers_result EQUAL 0)
		message(FATAL_ERROR "Could not fetch the GDNative headers (see above). Pass -DGODOT_HEADERS_DIR=... for a directory that holds them.")
	endif()
	set(GODOT_FETCHED_HEADERS_DIR "${_godot_headers}" CACHE INTERNAL "The GDNative headers the fetch script gave")
endif()
if(NOT EXISTS "${_godot_headers}/gdnative_api_struct.gen.h")
	message(FATAL_ERROR "${_godot_headers} holds no gdnative_api_struct.gen.h")
endif()
message(STATUS "GDNative headers: ${_godot_headers}")

add_library(godot_headers INTERFACE)
target_include_directories(godot_headers SYSTEM INTERFACE "${_godot_headers}")
