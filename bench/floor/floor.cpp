// Benchmark-only NativeScript classes that mark the floor under a script call of the shape of
// getTrophyStat (one text argument, an int result), written on the engine's C API alone so
// that no layer of ours is in them.
#include <string.h>

#include <gdnative_api_struct.gen.h>

#define FLOOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The engine's tables, kept from godot_gdnative_init for the life of the library.
const godot_gdnative_core_api_struct *api;
const godot_gdnative_ext_nativescript_api_struct *nativescript_api;

// What every floor method answers.
constexpr int64_t answer = 7;

// The instance of every floor object: the classes hold no state.
char instance;

void *floorCreate(godot_object *, void *) {
	return &instance;
}

void floorDestroy(godot_object *, void *, void *) {
}

godot_variant constant() {
	godot_variant result;
	api->godot_variant_new_int(&result, answer);
	return result;
}

// The work no such method can avoid: copy the argument, make it a String and the String
// UTF-8, give both back and answer.
godot_variant convertingStat(godot_object *, void *, void *, int p_num_args, godot_variant **p_args) {
	if (p_num_args >= 1) {
		godot_variant argument;
		api->godot_variant_new_copy(&argument, p_args[0]);
		godot_string text = api->godot_variant_as_string(&argument);
		godot_char_string utf8 = api->godot_string_utf8(&text);
		api->godot_char_string_destroy(&utf8);
		api->godot_string_destroy(&text);
		api->godot_variant_destroy(&argument);
	}
	return constant();
}

// The same, but the UTF-8 copy is never given back: the leak that the memory figure must
// be able to see.
godot_variant leakingStat(godot_object *, void *, void *, int p_num_args, godot_variant **p_args) {
	if (p_num_args >= 1) {
		godot_variant argument;
		api->godot_variant_new_copy(&argument, p_args[0]);
		godot_string text = api->godot_variant_as_string(&argument);
		godot_char_string utf8 = api->godot_string_utf8(&text);
		(void)utf8;
		api->godot_string_destroy(&text);
		api->godot_variant_destroy(&argument);
	}
	return constant();
}

// A call that converts nothing: the engine's own cost of reaching a NativeScript method.
godot_variant bareStat(godot_object *, void *, void *, int, godot_variant **) {
	return constant();
}

void registerClass(void *p_handle, const char *p_class) {
	godot_instance_create_func create = { &floorCreate, nullptr, nullptr };
	godot_instance_destroy_func destroy = { &floorDestroy, nullptr, nullptr };
	nativescript_api->godot_nativescript_register_class(p_handle, p_class, "Reference", create, destroy);
}

void registerMethod(void *p_handle, const char *p_class, const char *p_name, godot_variant (*p_method)(godot_object *, void *, void *, int, godot_variant **)) {
	godot_instance_method method = { p_method, nullptr, nullptr };
	godot_method_attributes attributes = { GODOT_METHOD_RPC_MODE_DISABLED };
	nativescript_api->godot_nativescript_register_method(p_handle, p_class, p_name, attributes, method);
}

} // namespace

FLOOR_EXPORT void godot_gdnative_init(godot_gdnative_init_options *p_options) {
	api = p_options->api_struct;
	for (unsigned int i = 0; i < api->num_extensions; i++) {
		if (api->extensions[i]->type == GDNATIVE_EXT_NATIVESCRIPT) {
			nativescript_api = reinterpret_cast<const godot_gdnative_ext_nativescript_api_struct *>(api->extensions[i]);
		}
	}
}

FLOOR_EXPORT void godot_gdnative_terminate(godot_gdnative_terminate_options *) {
}

// The engine finds a NativeScript class on every call by its library's path and its class
// name, comparing them as strings, and then the method among the class's methods. So the
// floors' class names are exactly as long as the plug-in's "GDLaurelkeep" (and their
// library's path as long as the plug-in's, see the build), and ConvertFloor and NothingFloor
// register the plug-in's six method names in its order: every side of a comparison is found
// at the same cost, and the script's call site is the same text.
FLOOR_EXPORT void godot_nativescript_init(void *p_handle) {
	if (!nativescript_api) {
		return;
	}
	const char *names[] = { "start", "getTrophy", "getTrophyStat", "setGameFromFile", "setTrophy", "setTrophyStat" };
	registerClass(p_handle, "ConvertFloor");
	registerClass(p_handle, "NothingFloor");
	for (const char *name : names) {
		const bool stat = strcmp(name, "getTrophyStat") == 0;
		registerMethod(p_handle, "ConvertFloor", name, stat ? &convertingStat : &bareStat);
		registerMethod(p_handle, "NothingFloor", name, &bareStat);
	}
	registerClass(p_handle, "LeakingFloor");
	registerMethod(p_handle, "LeakingFloor", "getTrophyStat", &leakingStat);
}
