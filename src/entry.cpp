// The engine's entry points into the plug-in.
#include "Laurelkeep.h"

// Forwards the engine's load, unload and script set-up calls to the C++ bindings.
#define GDLAURELKEEP_EXPORT extern "C" __attribute__((visibility("default")))

GDLAURELKEEP_EXPORT void godot_gdnative_init(godot_gdnative_init_options *o) {
	godot::Godot::gdnative_init(o);
}

GDLAURELKEEP_EXPORT void godot_gdnative_terminate(godot_gdnative_terminate_options *o) {
	godot::Godot::gdnative_terminate(o);
}

GDLAURELKEEP_EXPORT void godot_nativescript_init(void *handle) {
	godot::Godot::nativescript_init(handle);
	// Comes after nativescript_init, which stores the handle that this registration uses.
	godot::register_class<GDLaurelkeep>();
}
