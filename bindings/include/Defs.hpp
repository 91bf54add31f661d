// Engine-facing globals of the binding layer and its error macros.
#ifndef GODOT_DEFS_HPP
#define GODOT_DEFS_HPP

#include <gdnative_api_struct.gen.h>

namespace godot {

// The engine's API tables, set by Godot::gdnative_init and kept (not owned) for the
// life of the library. The engine keeps them valid while the library is loaded.
extern const godot_gdnative_core_api_struct *api;
extern const godot_gdnative_core_1_1_api_struct *core_1_1_api;
extern const godot_gdnative_core_1_2_api_struct *core_1_2_api;
extern const godot_gdnative_ext_nativescript_api_struct *nativescript_api;
extern const godot_gdnative_ext_nativescript_1_1_api_struct *nativescript_1_1_api;
// The engine's GDNativeLibrary object that loaded us; owned by the engine.
extern godot_object *gdnlib;

namespace detail {
// Prints one engine error, like the engine's own ERR_PRINT; the texts are borrowed for the call.
void print_error(const char *p_description, const char *p_function, const char *p_file, int p_line);
} // namespace detail

} // namespace godot

// A script author's mistake: print an engine error naming where it was caught.
#define GODOT_ERR_PRINT(m_msg) ::godot::detail::print_error((m_msg), __func__, __FILE__, __LINE__)

#endif
