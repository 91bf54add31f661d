// An in-process stand-in for the Godot 3.2 engine, as far as the plug-in and its binding
// layer reach it: it fills the real GDNative API tables with its own functions, records
// what it is asked, and models the few engine objects the plug-in uses (Reference, _File).
//
// Table entries that nothing here implements stay null, so a call through one of them
// crashes the test: that shows code reaching for engine functions it was not expected to use.
//
// One Engine exists at a time (a test fixture member, say); the C functions in the tables
// find it through a global pointer that the constructor sets and the destructor clears.
// Faults that the real engine would answer with a crash or memory corruption (a stale
// NativeScript handle, a foreign pointer given to godot_free, a call on a destroyed object,
// an unconstructed return buffer) fail the running test through ADD_FAILURE instead.
#ifndef FAKE_ENGINE_H
#define FAKE_ENGINE_H

#include <cstdint>
#include <gdnative_api_struct.gen.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fake {

// Which tables the init options offer, and the versions they claim. The defaults are
// those of the 3.2 engine: core 1.0 -> 1.1 -> 1.2, NativeScript 1.0 -> 1.1.
struct ApiShape {
	bool core_1_1 = true;
	bool core_1_2 = true;
	godot_gdnative_api_version core_1_1_version = { 1, 1 };
	godot_gdnative_api_version core_1_2_version = { 1, 2 };
	bool nativescript = true;	  // false: no NativeScript table among the extensions
	bool nativescript_1_1 = true; // false: the NativeScript table has no `next`
	godot_gdnative_api_version nativescript_version = { 1, 0 };
	godot_gdnative_api_version nativescript_1_1_version = { 1, 1 };
	bool nativescript_first = true; // false: a PluginScript table comes first in `extensions`
	bool in_editor = false;
};

// A message printed through the engine: godot_print_error/_warning, and the engine's own
// errors (a File used before it was opened, a registration for a class it does not know).
struct Message {
	std::string description;
	std::string function;
	std::string file;
	int line = 0;
};

struct VersionMismatch {
	const godot_object *library;
	std::string what;
	godot_gdnative_api_version want;
	godot_gdnative_api_version have;
};

struct LoadingError {
	const godot_object *library;
	std::string what;
};

// handle_valid is false for a call made with a handle outside its godot_nativescript_init
// (that call has failed the test already).
struct ClassRegistration {
	const void *handle;
	bool handle_valid;
	bool tool;
	std::string name;
	std::string base;
	godot_instance_create_func create;
	godot_instance_destroy_func destroy;
};

struct MethodRegistration {
	const void *handle;
	bool handle_valid;
	std::string class_name;
	std::string name;
	godot_method_attributes attributes;
	godot_instance_method method;
};

struct TypeTagRegistration {
	const void *handle;
	bool handle_valid;
	std::string class_name;
	const void *tag;
};

struct GlobalTypeTag {
	int language_index;
	std::string class_name;
	const void *tag;
};

struct MethodLookup {
	std::string class_name;
	std::string method;
	godot_method_bind *bind; // null when the engine has no such bound method
};

// One entry of the ordered engine call log: "File.open", "Reference.unreference",
// "object_destroy", "new _File", ... and the object it concerned.
struct EngineCall {
	std::string what;
	const godot_object *object;
};

// A variant's value as plain C++, to build script arguments and read results.
struct Var {
	godot_variant_type type = GODOT_VARIANT_TYPE_NIL;
	bool b = false;
	int64_t i = 0;
	double r = 0;
	std::string s;
	const godot_object *o = nullptr;

	static Var nil() { return Var(); }
	static Var boolean(bool p_value);
	static Var integer(int64_t p_value);
	static Var real(double p_value);
	static Var string(const std::string &p_value);
	static Var object(const godot_object *p_value);

	bool operator==(const Var &p_other) const;
	bool operator!=(const Var &p_other) const { return !(*this == p_other); }
};
void PrintTo(const Var &p_var, std::ostream *p_os);

// A script instance made by Engine::instance: the engine object and the user data that
// the registered create function returned for it.
struct Instance {
	godot_object *owner = nullptr;
	void *user_data = nullptr;
};

// What a script call gave back, and the argument values as they were after the call.
struct CallResult {
	Var result;
	std::vector<Var> args_after;
};

// How many bytes get_buffer really reads of what it is asked for.
struct Delivery {
	enum Kind { ALL,
				AT_MOST,
				NONE };
	Kind kind = ALL;
	int64_t limit = 0;

	static Delivery all() { return Delivery(); }
	static Delivery at_most(int64_t p_limit) { return Delivery{ AT_MOST, p_limit }; }
	static Delivery none() { return Delivery{ NONE, 0 }; }
};

// The engine's side of one fake _File. Tests may change position, length_override and
// delivery at any time; none of them touches the real file.
struct FileState {
	// Arguments of the latest open: the path as the caller gave it, and the mode.
	std::string open_path;
	int open_mode = 0;
	// The raw 64-bit length argument of every get_buffer call, in order.
	std::vector<int64_t> get_buffer_args;

	int fd = -1;							// the real file, read with pread; -1 when not open
	int64_t position = 0;					// may be set beyond the length, beyond 2^32 too
	std::optional<int64_t> length_override; // get_len reports this instead of the real size
	Delivery delivery;						// how much of a get_buffer request is read

	bool is_open() const { return fd >= 0; }
};

// Copied into every _File the engine makes from then on.
struct FileKnobs {
	std::optional<int64_t> length_override;
	Delivery delivery;
};

// Filler for the part of a get_buffer result that was not read: the engine leaves those
// bytes uninitialised, the fake makes them recognisable.
constexpr uint8_t UNREAD_BYTE = 0xCD;

// The largest get_buffer the fake serves; a longer one fails as the engine's does when it
// cannot make the array: the error "Can't resize data to N elements." and an empty result.
constexpr int MAX_BUFFER = 64 << 20;

class Engine {
public:
	explicit Engine(const ApiShape &p_shape = ApiShape());
	~Engine();
	Engine(const Engine &) = delete;
	Engine &operator=(const Engine &) = delete;

	// --- Loading ---
	// The options for godot_gdnative_init; built from the shape, owned by the engine.
	godot_gdnative_init_options *init_options();
	godot_gdnative_terminate_options *terminate_options();
	// Makes a fresh NativeScript handle, calls p_entry (the plug-in's godot_nativescript_init)
	// with it, then invalidates it, as the engine does. Returns the handle it gave.
	void *nativescript_init(void (*p_entry)(void *));
	// What the engine does when it unloads the library's classes: calls the free_func of every
	// registered method, create and destroy record with its method_data. Also run by the
	// destructor when not run before.
	void unload_classes();

	// --- Memory (godot_alloc / godot_free) ---
	void fail_alloc_after(int p_successes); // the next p_successes allocations succeed, all later ones return null
	void fail_next_allocs(int p_failures);	// the next p_failures allocations return null, later ones succeed
	void allow_all_allocs();
	int live_allocs() const;
	int alloc_calls() const;
	bool is_live_alloc(const void *p_block) const;

	// --- Live engine values (constructed and not yet destroyed) ---
	int live_strings() const; // godot_string, including those inside variants
	int live_char_strings() const;
	int live_string_names() const;
	int live_variants() const; // constructions minus destructions
	int live_pool_arrays() const;
	int live_read_accesses() const;
	int live_objects() const;
	int live_files() const;
	int pool_get_calls() const;		  // godot_pool_byte_array_get, one call per element read
	std::string live_summary() const; // all counters on one line, for failure messages

	// --- Printed ---
	const std::vector<Message> &errors() const;
	const std::vector<Message> &warnings() const;
	const std::vector<std::string> &prints() const;
	const std::vector<VersionMismatch> &version_mismatches() const;
	const std::vector<LoadingError> &loading_errors() const;

	// --- NativeScript registrations, in the order they came ---
	const std::vector<ClassRegistration> &registered_classes() const; // tool classes too (tool = true)
	const std::vector<MethodRegistration> &registered_methods() const;
	const std::vector<TypeTagRegistration> &type_tags() const;
	const std::vector<GlobalTypeTag> &global_type_tags() const;
	int tool_class_registrations() const;
	int property_registrations() const;
	int signal_registrations() const;
	int argument_info_calls() const;
	int documentation_calls() const;			// class, method, property and signal documentation
	int stale_handle_calls() const;				// registrations made with a handle that was not valid
	int binding_function_registrations() const; // godot_nativescript_register_instance_binding_data_functions
	const void *current_handle() const;			// valid during nativescript_init only, else null

	// --- Engine classes, method binds and the call log ---
	const void *class_tag(const std::string &p_class) const; // what godot_get_class_tag gives
	const std::vector<MethodLookup> &method_lookups() const;
	const std::vector<EngineCall> &calls() const;
	std::vector<std::string> call_names() const;
	std::vector<std::string> call_names(const godot_object *p_object) const;
	void clear_calls();

	// --- Objects ---
	// Makes an engine object as its class constructor would ("_File", "Reference", "Object").
	godot_object *new_object(const std::string &p_class);
	bool is_live(const godot_object *p_object) const;
	int reference_count(const godot_object *p_object) const; // what the engine's Reference keeps
	void *binding_data(const godot_object *p_object, int p_language_index) const;

	// --- Script instances of registered classes ---
	// Calls the create function of the class's latest registration with a new engine object
	// of its base class and the record's method_data.
	Instance instance(const std::string &p_class);
	// Destroys the instance's engine object as godot_object_destroy does, the destroy function
	// first, then the instance binding data; logged as "instance_destroy".
	void destroy(const Instance &p_instance);
	// Calls the latest registered wrapper of p_class.p_method with a heap array of exactly
	// p_args.size() variants; the owner is the object that p_user_data belongs to.
	CallResult call(const std::string &p_class, const std::string &p_method, void *p_user_data, const std::vector<Var> &p_args);

	// --- Files ---
	// A path "res://x" opens p_root/x; without a root it opens "x" (relative to the cwd).
	void set_res_root(const std::string &p_root);
	FileKnobs &file_knobs();
	void no_file_constructor(bool p_on);		   // godot_get_class_constructor("_File") gives null
	void file_constructor_yields_null(bool p_on);  // its constructor makes no object
	FileState *file(const godot_object *p_object); // null unless p_object is a live _File
	godot_object *last_file() const;			   // the newest _File made (perhaps destroyed since); null if none

	// --- Values, for tests that build or read engine values themselves ---
	godot_variant make_variant(const Var &p_var);
	Var read_variant(const godot_variant &p_variant) const;
	void destroy_variant(godot_variant &p_variant);
	godot_string make_string(const std::string &p_text);
	std::string read_string(const godot_string &p_string) const;
	void destroy_string(godot_string &p_string);
	std::vector<uint8_t> read_pool(const godot_pool_byte_array &p_array) const;

	struct State;

private:
	std::unique_ptr<State> state;
};

} // namespace fake

#endif
