// Loading: the engine's tables, the version check, instance bindings and registration state.
#include "Godot.hpp"

#include <stdio.h>

namespace godot {

// These stay null until gdnative_init runs, so nothing that runs during static construction may
// call through them.
const godot_gdnative_core_api_struct *api = nullptr;
const godot_gdnative_core_1_1_api_struct *core_1_1_api = nullptr;
const godot_gdnative_core_1_2_api_struct *core_1_2_api = nullptr;
const godot_gdnative_ext_nativescript_api_struct *nativescript_api = nullptr;
const godot_gdnative_ext_nativescript_1_1_api_struct *nativescript_1_1_api = nullptr;
godot_object *gdnlib = nullptr;

void *_RegisterState::nativescript_handle = nullptr;
// Replaced by the index the engine hands out in gdnative_init; wrappers can be asked for only
// after that.
int _RegisterState::language_index = -1;

namespace {

// Becomes true only as the last step of gdnative_init. After any early return there,
// register_class sees false and registers nothing.
bool tables_complete = false;

// Each table on a chain of later versions has the layout of its own version, so a
// version's table is the one on the chain that is exactly that version; the header's
// compatibility rule judges the base tables. r_newest collects the newest version seen.
const godot_gdnative_api_struct *find_version(const godot_gdnative_api_struct *p_chain, unsigned int p_major, unsigned int p_minor, godot_gdnative_api_version *r_newest) {
	// The walk stops at the match, so r_newest covers the whole chain only when the result is
	// null, which is when a mismatch report needs it. Looking for 1.2 on a chain holding just 1.1
	// returns null and leaves 1.1 in r_newest.
	for (const godot_gdnative_api_struct *table = p_chain; table; table = table->next) {
		if (table->version.major > r_newest->major || (table->version.major == r_newest->major && table->version.minor > r_newest->minor)) {
			*r_newest = table->version;
		}
		if (table->version.major == p_major && table->version.minor == p_minor) {
			return table;
		}
	}
	return nullptr;
}

void report_mismatch(const godot_gdnative_init_options *p_options, const char *p_what, godot_gdnative_api_version p_want, godot_gdnative_api_version p_have) {
	if (p_options->report_version_mismatch) {
		p_options->report_version_mismatch(gdnlib, p_what, p_want, p_have);
	}
}

// The engine may keep binding data for any of its objects we ask about; ours is only ever
// the _Wrapped of an engine object, freed again when the engine frees the object.
void *wrapper_create(void *, const void *p_type_tag, godot_object *p_instance) {
	// The memory comes from the engine's allocator because wrapper_destroy gives it back with
	// godot_free. On null, new_wrapped sees no wrapper and destroys the object it has just made.
	void *memory = api->godot_alloc(static_cast<int>(sizeof(_Wrapped)));
	if (!memory) {
		return nullptr;
	}
	// _Wrapped has no constructor, so both fields hold indeterminate values until the next two
	// lines set them.
	_Wrapped *wrapper = new (memory) _Wrapped;
	wrapper->_owner = p_instance;
	wrapper->_type_tag = reinterpret_cast<size_t>(p_type_tag);
	return wrapper;
}

void wrapper_destroy(void *, void *p_wrapper) {
	if (p_wrapper) {
		// No destructor call is needed: _Wrapped is two plain fields.
		api->godot_free(p_wrapper);
	}
}

} // namespace

void Godot::gdnative_init(godot_gdnative_init_options *p_options) {
	api = p_options->api_struct;
	gdnlib = p_options->gd_native_library;
	// Cleared first so that a repeated init that fails does not leave registration enabled from an
	// earlier one.
	tables_complete = false;

	godot_gdnative_api_version core_newest = { 0, 0 };
	core_1_1_api = reinterpret_cast<const godot_gdnative_core_1_1_api_struct *>(find_version(api->next, 1, 1, &core_newest));
	// Started afresh so that the report below describes this walk alone; with no later table on
	// the chain it stays 0.0.
	core_newest = { 0, 0 };
	core_1_2_api = reinterpret_cast<const godot_gdnative_core_1_2_api_struct *>(find_version(api->next, 1, 2, &core_newest));

	nativescript_api = nullptr;
	nativescript_1_1_api = nullptr;
	bool ns_found = false;
	godot_gdnative_api_version ns_newest = { 0, 0 };
	for (unsigned int i = 0; i < api->num_extensions; i++) {
		const godot_gdnative_api_struct *extension = api->extensions[i];
		if (extension && extension->type == GDNATIVE_EXT_NATIVESCRIPT) {
			const godot_gdnative_api_version want = { 1, 0 };
			// Kept apart from nativescript_api so that a missing extension and one of an
			// incompatible version get different reports.
			ns_found = true;
			// Starting from the base table's version lets a report name 1.0, not 0.0, when an
			// engine has the base table and nothing after it.
			ns_newest = extension->version;
			if (GDNATIVE_VERSION_COMPATIBLE(want, extension->version)) {
				nativescript_api = reinterpret_cast<const godot_gdnative_ext_nativescript_api_struct *>(extension);
				nativescript_1_1_api = reinterpret_cast<const godot_gdnative_ext_nativescript_1_1_api_struct *>(find_version(extension->next, 1, 1, &ns_newest));
			}
			break;
		}
	}

	if (!core_1_2_api) {
		report_mismatch(p_options, "core API 1.2 (godot_get_class_tag)", { 1, 2 }, core_newest);
		return;
	}
	if (!ns_found) {
		if (p_options->report_loading_error) {
			p_options->report_loading_error(gdnlib, "the engine offers no NativeScript extension");
		}
		return;
	}
	// Tested before the 1.1 table, which is also null when the base is incompatible, so the report
	// names the base as the cause.
	if (!nativescript_api) {
		report_mismatch(p_options, "NativeScript extension 1.0", { 1, 0 }, ns_newest);
		return;
	}
	if (!nativescript_1_1_api) {
		report_mismatch(p_options, "NativeScript extension 1.1", { 1, 1 }, ns_newest);
		return;
	}

	// The empty braces leave the callbacks not set here null.
	godot_instance_binding_functions binding_functions = {};
	binding_functions.alloc_instance_binding_data = &wrapper_create;
	binding_functions.free_instance_binding_data = &wrapper_destroy;
	// Must come before init_engine_classes: register_engine_type passes this index to the engine
	// with each class tag.
	_RegisterState::language_index = nativescript_1_1_api->godot_nativescript_register_instance_binding_data_functions(binding_functions);

	detail::init_engine_classes();
	tables_complete = true;
}

void Godot::gdnative_terminate(godot_gdnative_terminate_options *) {
}

void Godot::nativescript_init(void *p_handle) {
	// Has to run before register_class, which passes this handle in its registration calls.
	_RegisterState::nativescript_handle = p_handle;
}

namespace detail {

bool registration_enabled() {
	return tables_complete;
}

void print_error(const char *p_description, const char *p_function, const char *p_file, int p_line) {
	api->godot_print_error(p_description, p_function, p_file, p_line);
}

void refuse_call(const char *p_class, const char *p_method, int p_arity, int p_given, const void *p_instance) {
	// snprintf cuts a longer text to 255 characters and a NUL, so long names shorten the message
	// and cannot overrun the buffer.
	char message[256];
	// Tested first, so a call that lacks both an instance and enough arguments is reported as
	// having no instance.
	if (!p_instance) {
		snprintf(message, sizeof(message), "%s.%s: the object has no instance (its creation failed); the call is ignored", p_class, p_method);
	} else {
		// With an arity of 1 and nothing given this reads "takes 1 argument, 0 given"; any other
		// arity gets the plural.
		snprintf(message, sizeof(message), "%s.%s takes %d argument%s, %d given; the call is ignored", p_class, p_method, p_arity, p_arity == 1 ? "" : "s", p_given);
	}
	// The script method's name goes in as the function, so the engine's error points at the
	// refused call and not at this helper.
	print_error(message, p_method, __FILE__, __LINE__);
}

void method_left_out(const char *p_class, const char *p_method) {
	char message[256];
	snprintf(message, sizeof(message), "%s.%s: no memory to register the method; it is left out", p_class, p_method);
	print_error(message, p_method, __FILE__, __LINE__);
}

} // namespace detail

} // namespace godot
