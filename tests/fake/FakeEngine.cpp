// The fake engine: the API tables, the engine values and objects behind them, and the
// records that tests read. Engine behaviour that tests rely on follows the 3.2.3 engine:
// Variant conversions, Reference counting, the _File methods and their ptrcall encodings,
// and NativeScript's instance binding data.
#include "FakeEngine.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace fake {

namespace {

// --- How the fake lays out the engine's opaque values ---
// Each holds a pointer to heap storage that the fake tracks, so that a value which was never
// constructed, or was destroyed already, is recognised when it comes back.

struct StringBox {
	// Null is accepted wherever a string is read, so a zeroed godot_string reads as "". A non-null
	// pointer must be in the set of live values for its kind. Char strings and string names use
	// this box too, but each has its own set, and for them null counts as not live.
	std::string *text; // null: the empty string, as a zeroed engine String is
};

struct PoolBox {
	// pool_new stores a real, empty vector, so a null here means zeroed memory rather than a
	// constructed array. Both read as size 0.
	std::vector<uint8_t> *bytes; // null: the empty array, as a zeroed engine PoolVector is
};

// A read access keeps its own copy: the engine's keeps the array's memory alive, so the
// pointer stays good until the access is destroyed, whatever happens to the array.
struct ReadAccess {
	std::vector<uint8_t> bytes;
};

// variant_of tells four states apart by this mark: live, destroyed, all-zero memory (nil), and
// anything else, which fails the test as never constructed.
constexpr uint32_t VARIANT_LIVE = 0x5641524c;
constexpr uint32_t VARIANT_DEAD = 0x44454144;

// type is a plain uint32_t because the box is copied out of opaque bytes that may hold any value.
// It is only acted on once the mark has been checked. For a string the variant owns the heap text;
// for an object it holds a bare pointer and takes no reference.
struct VariantBox {
	uint32_t type;
	uint32_t mark; // VARIANT_LIVE once constructed, VARIANT_DEAD once destroyed; 0 in zeroed memory
	union {
		bool b;
		int64_t i;
		double r;
		std::string *s;
		const godot_object *o;
	} value;
	uint64_t unused;
};

// Written over a destroyed string or array, so that a second use is told from a live one even
// when the heap hands the same address out again.
std::string *const DEAD_STRING = reinterpret_cast<std::string *>(uintptr_t(0xdeadbeefdeadbee0));
std::vector<uint8_t> *const DEAD_POOL = reinterpret_cast<std::vector<uint8_t> *>(uintptr_t(0xdeadbeefdeadbee0));

// load and store copy sizeof(Box) bytes to and from the opaque engine structs. If a header changed
// one of those sizes, the copies would miss bytes or run past the caller's value, so a mismatch
// must stop the build.
static_assert(sizeof(StringBox) == sizeof(godot_string), "godot_string layout");
static_assert(sizeof(StringBox) == sizeof(godot_char_string), "godot_char_string layout");
static_assert(sizeof(StringBox) == sizeof(godot_string_name), "godot_string_name layout");
static_assert(sizeof(PoolBox) == sizeof(godot_pool_byte_array), "godot_pool_byte_array layout");
static_assert(sizeof(VariantBox) == sizeof(godot_variant), "godot_variant layout");

// Copies the bytes out instead of casting the pointer, which avoids breaking the aliasing rules
// between the opaque struct and the box. The result may be garbage when the value was never
// constructed, so callers check the pointer inside against the tracking sets before following it.
template <typename Box, typename T>
Box load(const T *p_value) {
	Box box;
	memcpy(&box, p_value, sizeof(Box));
	return box;
}

// Overwrites whatever r_value held without looking at it, because constructors are handed raw
// memory. Anything the old value owned must be released before this is called.
template <typename Box, typename T>
void store(T *r_value, const Box &p_box) {
	memcpy(r_value, &p_box, sizeof(Box));
}

// --- Engine classes and bound methods ---

struct ClassInfo {
	const char *name;
	const char *parent;
};

// Their addresses are the class tags.
const ClassInfo CLASSES[] = {
	{ "Object", nullptr },
	{ "Reference", "Object" },
	{ "_File", "Reference" },
};

// Returns a pointer into CLASSES itself, never a copy, because that address doubles as the class
// tag that get_class_tag and Engine::class_tag hand out. An unknown name gives null.
const ClassInfo *find_class(const std::string &p_name) {
	for (const ClassInfo &c : CLASSES) {
		if (p_name == c.name) {
			return &c;
		}
	}
	return nullptr;
}

// Walks from the class up through its parents and counts a class as its own ancestor. "_File"
// against "Reference" fails at the first step and matches at the second; an unknown class starts
// at null and gives false.
bool inherits(const std::string &p_class, const std::string &p_ancestor) {
	for (const ClassInfo *c = find_class(p_class); c; c = c->parent ? find_class(c->parent) : nullptr) {
		if (p_ancestor == c->name) {
			return true;
		}
	}
	return false;
}

// method_bind_ptrcall handles the first three on the Obj's counts and the rest on its FileState. A
// new kind that needs no file therefore belongs in the first switch there, before obj->file is
// dereferenced.
enum class BindKind {
	INIT_REF,
	REFERENCE,
	UNREFERENCE,
	OPEN,
	CLOSE,
	IS_OPEN,
	GET_LEN,
	GET_POSITION,
	SEEK,
	GET_BUFFER,
};

// class_name is the class that declares the method and is what ptrcall checks the object against.
// log_name is the text that call records show, without the underscore of "_File".
struct Bind {
	const char *class_name;
	const char *method;
	const char *log_name;
	BindKind kind;
};

// The 3.2.3 engine binds no "get_reference_count" on Reference, and Object's free is no bound
// method: looking either up gives null there, and so it does here.
const Bind BINDS[] = {
	{ "Reference", "init_ref", "Reference.init_ref", BindKind::INIT_REF },
	{ "Reference", "reference", "Reference.reference", BindKind::REFERENCE },
	{ "Reference", "unreference", "Reference.unreference", BindKind::UNREFERENCE },
	{ "_File", "open", "File.open", BindKind::OPEN },
	{ "_File", "close", "File.close", BindKind::CLOSE },
	{ "_File", "is_open", "File.is_open", BindKind::IS_OPEN },
	{ "_File", "get_len", "File.get_len", BindKind::GET_LEN },
	{ "_File", "get_position", "File.get_position", BindKind::GET_POSITION },
	{ "_File", "seek", "File.seek", BindKind::SEEK },
	{ "_File", "get_buffer", "File.get_buffer", BindKind::GET_BUFFER },
};

// The handle given to callers is the address of the BINDS entry. It carries no meaning of its own,
// and the cast away from const is only there to fit the API's type; nothing writes through it.
godot_method_bind *bind_pointer(const Bind &p_bind) {
	return reinterpret_cast<godot_method_bind *>(const_cast<Bind *>(&p_bind));
}

// Compares addresses without following p_bind, so a null, stale or invented pointer gives null
// here instead of a crash.
const Bind *find_bind(const godot_method_bind *p_bind) {
	for (const Bind &b : BINDS) {
		if (bind_pointer(b) == p_bind) {
			return &b;
		}
	}
	return nullptr;
}

// --- Engine objects ---

struct Obj {
	// One engine object. The Obj's own address serves as its godot_object pointer, so it must stay
	// at the same place for as long as the engine exists; State holds it through a unique_ptr for
	// that reason.
	std::string class_name;
	bool reference = false;
	// The engine's Reference starts both counts at 1; init_ref settles them.
	uint32_t refcount = 1;
	// Goes from 1 to 0 at the first init_ref and stays there, which is how that call is told from
	// later ones.
	uint32_t refcount_init = 1;
	bool alive = true;
	std::map<int, void *> bindings; // instance binding data per language index
	// An index into State::classes, or -1 for an object without a script. Registrations are only
	// ever appended, so the index stays right; removing or reordering entries would attach objects
	// to the wrong class.
	int script = -1;				// index of the class registration, for a script instance
	void *user_data = nullptr;
	// Set by make_object for class "_File" and left null for other classes.
	std::unique_ptr<FileState> file;
};

godot_object *as_object(Obj *p_obj) {
	return reinterpret_cast<godot_object *>(p_obj);
}

// What a NativeScript handle points at. It is kept after it turns invalid, so that check_handle
// can tell a late call with an old handle from a call with an unrelated pointer.
struct Handle {
	bool valid = true;
};

// The slot's position in State::binding_slots is the language index given to the library.
// Unregistering clears used but leaves the slot in place, so the other indices don't shift.
struct BindingSlot {
	godot_instance_binding_functions functions;
	bool used;
};

} // namespace

// Everything behind one Engine. The options and API tables hold pointers to each other inside this
// struct, so it must not be moved or copied once fill_tables has run; Engine keeps it on the heap.
struct Engine::State {
	ApiShape shape;

	godot_gdnative_core_api_struct core = {};
	godot_gdnative_core_1_1_api_struct core_1_1 = {};
	godot_gdnative_core_1_2_api_struct core_1_2 = {};
	godot_gdnative_ext_nativescript_api_struct nativescript = {};
	godot_gdnative_ext_nativescript_1_1_api_struct nativescript_1_1 = {};
	godot_gdnative_ext_pluginscript_api_struct pluginscript = {};
	const godot_gdnative_api_struct *extensions[2] = {};
	godot_gdnative_init_options options = {};
	godot_gdnative_terminate_options terminate = {};
	godot_string library_path = {};
	char library_object = 0; // gd_native_library points here: not an object the fake knows

	// Live blocks with the size asked for, keyed by address. godot_free takes a pointer only if it
	// is in here.
	std::unordered_map<const void *, size_t> blocks;
	int alloc_calls = 0;
	// Counts down with each successful allocation until it reaches 0, and then every request fails
	// until the limit is changed. alloc_failures_left is looked at first, and the setters on
	// Engine reset one when they set the other.
	int alloc_successes_left = -1; // -1: no limit
	int alloc_failures_left = 0;

	// Holds the texts of godot_string values and of string variants alike, so a leaked string
	// variant shows in both live_strings and live_variants.
	std::unordered_set<std::string *> strings;
	int engine_strings = 0; // of those, the ones the fake itself holds (the library path)
	std::unordered_set<std::string *> char_strings;
	std::unordered_set<std::string *> string_names;
	int variants = 0;
	std::unordered_set<std::vector<uint8_t> *> pools;
	std::unordered_set<ReadAccess *> reads;
	int pool_gets = 0;

	std::vector<std::unique_ptr<Obj>> objects; // dead ones stay, so a stale pointer is recognised
	// Entries are never removed. Dead objects keep their memory too, so a new object can't take
	// the address of an old one and be mistaken for it.
	std::unordered_map<const void *, Obj *> by_address;
	int live_objects = 0;
	int live_files = 0;
	// Still points at the newest file after that file has been destroyed; it changes only when
	// another one is made.
	godot_object *last_file = nullptr;
	FileKnobs knobs;
	std::string res_root;
	bool no_file_constructor = false;
	bool file_constructor_yields_null = false;

	std::vector<Message> errors;
	std::vector<Message> warnings;
	std::vector<std::string> prints;
	std::vector<VersionMismatch> version_mismatches;
	std::vector<LoadingError> loading_errors;
	// Refused registrations are recorded too, with handle_valid false. Code that looks up a usable
	// class or method has to test that flag.
	std::vector<ClassRegistration> classes;
	std::vector<MethodRegistration> methods;
	std::vector<TypeTagRegistration> type_tags;
	std::vector<GlobalTypeTag> global_type_tags;
	int tool_classes = 0;
	int properties = 0;
	int signals = 0;
	int argument_infos = 0;
	int documentations = 0;
	int stale_handle_calls = 0;
	int binding_registrations = 0;
	std::vector<MethodLookup> lookups;
	std::vector<EngineCall> calls;

	std::vector<std::unique_ptr<Handle>> handles;
	Handle *current_handle = nullptr;
	std::vector<BindingSlot> binding_slots;
	std::map<std::pair<int, std::string>, const void *> global_tags;
	bool classes_unloaded = false;
};

namespace {

// The API functions are plain C function pointers with no context argument, so they reach the
// engine through this global. Hence at most one Engine can exist at a time.
Engine::State *g_state = nullptr;

// Aborts rather than failing the test, because without an engine there is no state to return or to
// record the error in. A binding that still calls its API table after the Engine is gone ends
// here.
Engine::State &st() {
	if (!g_state) {
		fprintf(stderr, "fake engine: an engine function was called while no fake::Engine exists\n");
		abort();
	}
	return *g_state;
}

// For what the real engine would report and survive, such as reading a closed file; tests can
// expect these entries. Misuse that the real engine need not notice goes through ADD_FAILURE
// instead and fails the test at once.
void engine_error(const std::string &p_description, const char *p_function) {
	st().errors.push_back(Message{ p_description, p_function, "fake engine", 0 });
}

// Keeps the pointer only for comparison, so null and destroyed objects can be logged as well.
void log_call(const std::string &p_what, const void *p_object) {
	st().calls.push_back(EngineCall{ p_what, static_cast<const godot_object *>(p_object) });
}

std::string text_or_empty(const char *p_text) {
	return p_text ? std::string(p_text) : std::string();
}

// --- Strings ---

std::string *new_text(const std::string &p_text) {
	// Ownership passes to the value the text is stored in. Whoever destroys that value must erase
	// the entry from the set before deleting the text, or the engine's destructor would delete it
	// again.
	std::string *text = new std::string(p_text);
	st().strings.insert(text);
	return text;
}

// The heap text behind a string, or null for the empty string; fails the test for a value
// that is no constructed string.
std::string *text_of(const godot_string *p_string, const char *p_what) {
	// Null comes back in three cases: a null argument, an empty string and a value that is not
	// constructed. The last two differ only in the recorded test failure, so callers can treat
	// null as "" and carry on.
	if (!p_string) {
		ADD_FAILURE() << p_what << ": null godot_string pointer";
		return nullptr;
	}
	std::string *text = load<StringBox>(p_string).text;
	if (text && !st().strings.count(text)) {
		ADD_FAILURE() << p_what << ": not a constructed godot_string (never made, or destroyed)";
		return nullptr;
	}
	return text;
}

std::string read_text(const godot_string *p_string, const char *p_what) {
	std::string *text = text_of(p_string, p_what);
	return text ? *text : std::string();
}

godot_string make_string_value(const std::string &p_text) {
	godot_string value;
	store(&value, StringBox{ new_text(p_text) });
	return value;
}

void destroy_string_value(godot_string *p_string, const char *p_what) {
	// A zeroed string gives null here and is destroyed without complaint. The marker is stored in
	// that case too, so destroying it a second time is reported, since DEAD_STRING is never in the
	// live set.
	std::string *text = text_of(p_string, p_what);
	if (text) {
		st().strings.erase(text);
		delete text;
	}
	store(p_string, StringBox{ DEAD_STRING });
}

// The engine's String::to_int64 and to_int: every digit before the first '.' counts, other
// characters are skipped, and a '-' before the first non-zero digit flips the sign.
int64_t parse_int(const std::string &p_text, int64_t p_max, int64_t p_min) {
	// "12ab3.9" gives 123: the letters are skipped and reading stops at the dot. "1e3" gives 13
	// for the same reason, while variant_real reads it as 1000.
	const size_t dot = p_text.find('.');
	const size_t end = dot == std::string::npos ? p_text.size() : dot;
	int64_t integer = 0;
	int64_t sign = 1;
	for (size_t i = 0; i < end; i++) {
		const char c = p_text[i];
		if (c >= '0' && c <= '9') {
			const int digit = c - '0';
			// Checked before multiplying, so that the limit is recognised without passing it. For
			// 32 bits p_max / 10 is 214748364: "2147483648" then has last digit 8 against 7 and is
			// clamped to 2147483647, while "-2147483648" is compared with 8 and accepted.
			const bool overflow = integer > p_max / 10 || (integer == p_max / 10 && ((sign == 1 && digit > p_max % 10) || (sign == -1 && digit > -(p_min % 10))));
			if (overflow) {
				engine_error("Cannot represent " + p_text + " as integer, provided value is " + (sign == 1 ? "too big." : "too small."), "to_int");
				return sign == 1 ? p_max : p_min;
			}
			integer = integer * 10 + digit;
		} else if (integer == 0 && c == '-') {
			sign = -sign;
		}
	}
	return integer * sign;
}

// The engine's rtos: up to 14 significant digits, no trailing zeros.
std::string real_text(double p_value) {
	char buffer[64];
	snprintf(buffer, sizeof(buffer), "%.14g", p_value);
	return buffer;
}

// --- Variants ---

VariantBox variant_of(const godot_variant *p_variant, const char *p_what) {
	// The common check for every variant that comes back from a caller. On failure it returns a
	// zeroed box, which the readers treat as nil, so one misuse gives one test failure and the
	// call still returns something.
	VariantBox box = {};
	if (!p_variant) {
		ADD_FAILURE() << p_what << ": null godot_variant pointer";
		return box;
	}
	box = load<VariantBox>(p_variant);
	static const VariantBox zero = {};
	// The whole box must be zero, not just the mark. A value with a zero mark but other bytes set
	// falls through to the "not constructed" failure below.
	if (box.mark == 0 && memcmp(&box, &zero, sizeof(box)) == 0) {
		return box; // zeroed memory is a nil variant to the engine
	}
	if (box.mark == VARIANT_DEAD) {
		ADD_FAILURE() << p_what << ": the variant was destroyed already";
		return VariantBox{};
	}
	if (box.mark != VARIANT_LIVE) {
		ADD_FAILURE() << p_what << ": not a constructed godot_variant";
		return VariantBox{};
	}
	// Catches a byte-for-byte copy of a string variant whose original has been destroyed: its mark
	// still says live, but the text it points at has left the set.
	if (box.type == GODOT_VARIANT_TYPE_STRING && box.value.s && !st().strings.count(box.value.s)) {
		ADD_FAILURE() << p_what << ": the variant's string is gone";
		return VariantBox{};
	}
	return box;
}

// The one place where a variant becomes live and is counted, so each call must be matched by one
// variant_destroy. If r_dest already held a live variant, that one stays in the count as a leak.
void put_variant(godot_variant *r_dest, godot_variant_type p_type, VariantBox p_box) {
	p_box.type = p_type;
	p_box.mark = VARIANT_LIVE;
	p_box.unused = 0;
	store(r_dest, p_box);
	st().variants++;
}

std::string variant_text(const VariantBox &p_box) {
	switch (p_box.type) {
		case GODOT_VARIANT_TYPE_NIL:
			return "Null";
		case GODOT_VARIANT_TYPE_BOOL:
			return p_box.value.b ? "True" : "False";
		case GODOT_VARIANT_TYPE_INT:
			return std::to_string(p_box.value.i);
		case GODOT_VARIANT_TYPE_REAL:
			return real_text(p_box.value.r);
		case GODOT_VARIANT_TYPE_STRING:
			return p_box.value.s ? *p_box.value.s : std::string();
		case GODOT_VARIANT_TYPE_OBJECT: {
			char buffer[64];
			snprintf(buffer, sizeof(buffer), "[Object:%p]", static_cast<const void *>(p_box.value.o));
			return buffer;
		}
		default:
			return std::string();
	}
}

int64_t real_to_int(double p_value) {
	// Written as a negated range test so that NaN, which fails every comparison, lands here too
	// and gives INT64_MIN. double(INT64_MAX) rounds up to 2 to the power 63, so the strict
	// comparison keeps that value away from the cast, whose result would be undefined.
	if (!(p_value > double(INT64_MIN) && p_value < double(INT64_MAX))) {
		return p_value > 0 ? INT64_MAX : INT64_MIN;
	}
	return static_cast<int64_t>(p_value); // truncates toward zero, as the engine's conversion does
}

bool variant_bool(const VariantBox &p_box) {
	switch (p_box.type) {
		case GODOT_VARIANT_TYPE_BOOL:
			return p_box.value.b;
		case GODOT_VARIANT_TYPE_INT:
			return p_box.value.i != 0;
		case GODOT_VARIANT_TYPE_REAL:
			return p_box.value.r != 0;
		case GODOT_VARIANT_TYPE_STRING:
			// Any text with at least one character is true, including "0" and "False".
			return p_box.value.s && !p_box.value.s->empty();
		case GODOT_VARIANT_TYPE_OBJECT:
			return p_box.value.o != nullptr;
		default:
			return false;
	}
}

// p_32_bit_parse affects strings only. An INT variant comes back with its full 64 bits either way,
// and an object or nil gives 0.
int64_t variant_int(const VariantBox &p_box, bool p_32_bit_parse) {
	switch (p_box.type) {
		case GODOT_VARIANT_TYPE_BOOL:
			return p_box.value.b ? 1 : 0;
		case GODOT_VARIANT_TYPE_INT:
			return p_box.value.i;
		case GODOT_VARIANT_TYPE_REAL:
			return real_to_int(p_box.value.r);
		case GODOT_VARIANT_TYPE_STRING:
			if (p_32_bit_parse) {
				return parse_int(variant_text(p_box), INT32_MAX, INT32_MIN);
			}
			return parse_int(variant_text(p_box), INT64_MAX, INT64_MIN);
		default:
			return 0;
	}
}

double variant_real(const VariantBox &p_box) {
	switch (p_box.type) {
		case GODOT_VARIANT_TYPE_BOOL:
			return p_box.value.b ? 1.0 : 0.0;
		case GODOT_VARIANT_TYPE_INT:
			return double(p_box.value.i);
		case GODOT_VARIANT_TYPE_REAL:
			return p_box.value.r;
		case GODOT_VARIANT_TYPE_STRING:
			// strtod reads the longest number at the start and ignores the rest, so "3.5abc" is
			// 3.5 and a text without a leading number is 0.
			return strtod(variant_text(p_box).c_str(), nullptr);
		default:
			return 0;
	}
}

// --- Pool byte arrays ---

std::vector<uint8_t> *pool_of(const godot_pool_byte_array *p_array, const char *p_what) {
	if (!p_array) {
		ADD_FAILURE() << p_what << ": null godot_pool_byte_array pointer";
		return nullptr;
	}
	// As with strings, a null inside is the zeroed, empty array and passes. DEAD_POOL and
	// uninitialised bytes aren't in the set and fail the test.
	std::vector<uint8_t> *bytes = load<PoolBox>(p_array).bytes;
	if (bytes && !st().pools.count(bytes)) {
		ADD_FAILURE() << p_what << ": not a constructed godot_pool_byte_array (never made, or destroyed)";
		return nullptr;
	}
	return bytes;
}

std::vector<uint8_t> *new_pool(const std::vector<uint8_t> &p_bytes) {
	// Makes a full copy, so arrays never share storage and writing to one can't show through
	// another.
	std::vector<uint8_t> *bytes = new std::vector<uint8_t>(p_bytes);
	st().pools.insert(bytes);
	return bytes;
}

// --- Objects ---

Obj *find_object(const void *p_object) {
	// Looks the address up without following it, so any pointer value may be passed.
	auto it = st().by_address.find(p_object);
	return it == st().by_address.end() ? nullptr : it->second;
}

// The live object behind p_object; fails the test for a null, foreign or destroyed one.
Obj *object_of(const void *p_object, const char *p_what) {
	// The three checks go from the cheapest to the one that needs the Obj, and each has its own
	// message, so a failure tells a null from a wild pointer and from a use after destruction.
	if (!p_object) {
		ADD_FAILURE() << p_what << " on a null object";
		return nullptr;
	}
	Obj *obj = find_object(p_object);
	if (!obj) {
		ADD_FAILURE() << p_what << " on a pointer that is no engine object";
		return nullptr;
	}
	if (!obj->alive) {
		ADD_FAILURE() << p_what << " on an object that was destroyed";
		return nullptr;
	}
	return obj;
}

// Leaves the object with a count of 1 and no holder. p_class should be a name from CLASSES; the
// callers pass fixed names or check first.
Obj *make_object(const std::string &p_class) {
	Engine::State &s = st();
	s.objects.push_back(std::make_unique<Obj>());
	Obj *obj = s.objects.back().get();
	obj->class_name = p_class;
	obj->reference = inherits(p_class, "Reference");
	if (p_class == "_File") {
		obj->file = std::make_unique<FileState>();
		// The knobs are copied when the file is made. Changing them later affects the next file;
		// an existing one is adjusted through Engine::file.
		obj->file->length_override = s.knobs.length_override;
		obj->file->delivery = s.knobs.delivery;
		s.live_files++;
		s.last_file = as_object(obj);
	}
	s.by_address[obj] = obj;
	s.live_objects++;
	return obj;
}

// May be called on a file that is closed already. Clearing fd keeps a second call from closing a
// descriptor number that the process has since reused for something else.
void close_file(FileState &p_file) {
	if (p_file.fd >= 0) {
		close(p_file.fd);
	}
	p_file.fd = -1;
	p_file.position = 0;
}

// As the engine's Object destructor: the script instance goes first, then the binding data.
void destroy_object(Obj *p_obj) {
	Engine::State &s = st();
	// The callbacks run while alive is still true, so the library may call back into the engine
	// with this object. Moving the last lines up would turn such calls into "destroyed" failures.
	if (p_obj->script >= 0) {
		const ClassRegistration &c = s.classes[p_obj->script];
		if (c.destroy.destroy_func) {
			c.destroy.destroy_func(as_object(p_obj), c.destroy.method_data, p_obj->user_data);
		}
	}
	for (auto &binding : p_obj->bindings) {
		// Skips bindings that were never filled and indices without a slot. The used test below
		// skips a language whose functions were unregistered, because its library may no longer be
		// able to take the call.
		if (!binding.second || binding.first >= int(s.binding_slots.size())) {
			continue;
		}
		const BindingSlot &slot = s.binding_slots[binding.first];
		if (slot.used && slot.functions.free_instance_binding_data) {
			slot.functions.free_instance_binding_data(slot.functions.data, binding.second);
		}
	}
	// Without this, a later unregister could find the freed pointers again.
	p_obj->bindings.clear();
	if (p_obj->file) {
		close_file(*p_obj->file);
		s.live_files--;
	}
	p_obj->alive = false;
	s.live_objects--;
}

// --- Reference, as the engine counts ---

void binding_refcount_incremented(Obj &p_obj) {
	// Tells each language that has data for this object that the count went up. reference() calls
	// it for a count of 2, the point at which an object held by one side gains a second holder.
	for (auto &binding : p_obj.bindings) {
		const BindingSlot &slot = st().binding_slots[binding.first];
		if (binding.second && slot.used && slot.functions.refcount_incremented_instance_binding) {
			slot.functions.refcount_incremented_instance_binding(binding.second, as_object(&p_obj));
		}
	}
}

bool binding_refcount_decremented(Obj &p_obj) {
	bool can_die = true;
	for (auto &binding : p_obj.bindings) {
		const BindingSlot &slot = st().binding_slots[binding.first];
		if (binding.second && slot.used && slot.functions.refcount_decremented_instance_binding) {
			// The callback stands before can_die in the expression on purpose. The other way
			// round, the first "no" would short-circuit, and the remaining languages would never
			// hear of the change.
			can_die = slot.functions.refcount_decremented_instance_binding(binding.second, as_object(&p_obj)) && can_die;
		}
	}
	return can_die;
}

// Returns false only for a count that was 0 already. Going from 1 to 2 notifies the bindings; from
// 2 to 3 does not.
bool reference(Obj &p_obj) {
	// A count at zero stays there: the object is on its way out.
	const uint32_t count = p_obj.refcount == 0 ? 0 : ++p_obj.refcount;
	const bool success = count != 0;
	if (success && count <= 2) {
		binding_refcount_incremented(p_obj);
	}
	return success;
}

// Reports whether the last reference went, but destroys nothing: the caller has to act on true
// with godot_object_destroy. The bindings hear of the counts 1 and 0, and one that answers "no" at
// 0 keeps the result false.
bool unreference(Obj &p_obj) {
	const uint32_t count = --p_obj.refcount;
	bool die = count == 0;
	if (count <= 1) {
		const bool bindings_agree = binding_refcount_decremented(p_obj);
		die = die && bindings_agree;
	}
	return die;
}

// For a new object the count goes 1, 2 and back to 1, so the first holder ends up with exactly one
// reference. A second init_ref finds refcount_init at 0 and simply goes to 2. Both bindings
// callbacks run during the first call.
bool init_ref(Obj &p_obj) {
	if (!reference(p_obj)) {
		return false;
	}
	// The first reference taken by a holder replaces the one the object was born with.
	if (p_obj.refcount_init == 1 && --p_obj.refcount_init == 0) {
		unreference(p_obj);
	}
	return true;
}

// --- _File, as core_bind.cpp's _File over a Unix file ---

const char NOT_OPEN[] = "File must be opened before use.";

std::string fix_path(const std::string &p_path) {
	std::string path = p_path;
	std::replace(path.begin(), path.end(), '\\', '/');
	const std::string res = "res://";
	if (path.compare(0, res.size(), res) == 0) {
		const std::string rest = path.substr(res.size());
		path = st().res_root.empty() ? rest : st().res_root + "/" + rest;
	}
	return path;
}

int file_open(FileState &p_file, const std::string &p_path, int p_mode) {
	// The old file is closed before anything is checked, so after a failed open the object holds
	// no file, not the previous one.
	close_file(p_file);
	p_file.open_path = p_path;
	p_file.open_mode = p_mode;
	// Modes outside these four get an error code that the caller can handle. The three that are
	// accepted here but are not plain reading fail the test just below, since the fake can't carry
	// them out.
	if (p_mode != 1 && p_mode != 2 && p_mode != 3 && p_mode != 7) {
		return GODOT_ERR_INVALID_PARAMETER;
	}
	if (p_mode != 1) {
		ADD_FAILURE() << "File.open(\"" << p_path << "\", " << p_mode << "): the fake opens files for reading only";
		return GODOT_ERR_FILE_CANT_OPEN;
	}
	const std::string path = fix_path(p_path);
	struct stat info;
	// On Unix, open() with O_RDONLY succeeds on a directory, so it has to be turned away here.
	// When stat itself fails, the code goes on and lets open() set the errno that picks the
	// result.
	if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
		return GODOT_ERR_FILE_CANT_OPEN;
	}
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		// A missing file is told from one that exists but can't be opened, for instance for lack
		// of permission.
		return errno == ENOENT ? GODOT_ERR_FILE_NOT_FOUND : GODOT_ERR_FILE_CANT_OPEN;
	}
	p_file.fd = fd;
	p_file.position = 0;
	return GODOT_OK;
}

int64_t file_length(const FileState &p_file) {
	// Lets a test claim any length, including one that doesn't match the data on disk. Reading is
	// not affected by it.
	if (p_file.length_override) {
		return *p_file.length_override;
	}
	struct stat info;
	return fstat(p_file.fd, &info) == 0 ? int64_t(info.st_size) : 0;
}

// Works in stages: reject bad requests with an engine error and an empty array, fill the full
// length with UNREAD_BYTE, then overwrite as much as the file and the delivery knob allow. The
// position moves by the bytes actually read, not by the length asked for.
std::vector<uint8_t> file_get_buffer(FileState &p_file, int p_length) {
	if (!p_file.is_open()) {
		engine_error(NOT_OPEN, "get_buffer");
		return {};
	}
	if (p_length < 0) {
		engine_error("Length of buffer cannot be smaller than 0.", "get_buffer");
		return {};
	}
	if (p_length == 0) {
		return {};
	}
	if (p_length > MAX_BUFFER) {
		// The engine's answer when it cannot resize the array; the fake stops here rather
		// than filling gigabytes for one test.
		engine_error("Can't resize data to " + std::to_string(p_length) + " elements.", "get_buffer");
		return {};
	}
	// The filler makes unread bytes visible. With a length of 10 and AT_MOST 4, the result has 10
	// bytes, of which the first 4 come from the file and 6 are filler, and the position moves by
	// 4.
	std::vector<uint8_t> data(size_t(p_length), UNREAD_BYTE);
	int64_t wanted = p_length;
	if (p_file.delivery.kind == Delivery::AT_MOST) {
		// A negative limit is treated as 0 instead of reaching the size calculations below.
		wanted = std::min(wanted, std::max<int64_t>(p_file.delivery.limit, 0));
	} else if (p_file.delivery.kind == Delivery::NONE) {
		wanted = 0;
	}
	int64_t got = 0;
	while (got < wanted) {
		// pread may return less than asked, so the loop goes on until the end of the file or an
		// error. It takes the offset from position and leaves the descriptor's own offset alone,
		// which is why seeking only has to set that field.
		const ssize_t n = pread(p_file.fd, data.data() + got, size_t(wanted - got), off_t(p_file.position + got));
		if (n <= 0) {
			break;
		}
		got += n;
	}
	p_file.position += got;
	return data; // full length even when less was read, as the engine's
}

// --- Ptrcall result encodings (the engine's PtrToArg) ---

bool has_buffer(void *p_ret, const Bind &p_bind) {
	// A void method has no result and must not come through here: close and seek accept a null
	// p_ret.
	if (!p_ret) {
		ADD_FAILURE() << p_bind.log_name << ": ptrcall without a result buffer";
		return false;
	}
	return true;
}

// A bool result is one byte; the rest of the caller's buffer stays as it was.
void write_bool(void *p_ret, const Bind &p_bind, bool p_value) {
	if (has_buffer(p_ret, p_bind)) {
		*static_cast<unsigned char *>(p_ret) = p_value ? 1 : 0;
	}
}

// Enums (Error) are written as a 32-bit int.
void write_int32(void *p_ret, const Bind &p_bind, int32_t p_value) {
	if (has_buffer(p_ret, p_bind)) {
		memcpy(p_ret, &p_value, sizeof(p_value));
	}
}

void write_int64(void *p_ret, const Bind &p_bind, int64_t p_value) {
	if (has_buffer(p_ret, p_bind)) {
		// Writes all eight bytes, so a caller that supplied a 4-byte int would have the memory
		// next to it overwritten. memcpy also copes with a buffer that isn't aligned.
		memcpy(p_ret, &p_value, sizeof(p_value));
	}
}

// A PoolByteArray result is assigned into the caller's buffer, which must hold one already.
void assign_pool(void *p_ret, const Bind &p_bind, const std::vector<uint8_t> &p_bytes) {
	if (!has_buffer(p_ret, p_bind)) {
		return;
	}
	godot_pool_byte_array *target = static_cast<godot_pool_byte_array *>(p_ret);
	// An uninitialised buffer most likely holds a pointer that isn't in the set, which is caught
	// here before it is followed.
	std::vector<uint8_t> *known = load<PoolBox>(target).bytes;
	if (known && !st().pools.count(known)) {
		ADD_FAILURE() << p_bind.log_name << ": the result buffer holds no constructed PoolByteArray";
		return;
	}
	if (known) {
		*known = p_bytes;
	} else {
		// A zeroed buffer has no vector yet, so it gets one and becomes a live array that the
		// caller must destroy. In the branch above the caller's vector is refilled in place and
		// the number of live arrays stays the same.
		store(target, PoolBox{ new_pool(p_bytes) });
	}
}

int64_t int64_arg(const void **p_args, int p_index, const Bind &p_bind) {
	if (!p_args || !p_args[p_index]) {
		ADD_FAILURE() << p_bind.log_name << ": argument " << p_index << " missing";
		return 0;
	}
	// Always reads eight bytes. An argument passed as a pointer to a 32-bit int would bring in
	// four bytes from beside it, which shows as a wild value.
	int64_t value;
	memcpy(&value, p_args[p_index], sizeof(value));
	return value;
}

// ============ The API functions ============

// --- Core: memory and printing ---

void *core_alloc(int p_bytes) {
	Engine::State &s = st();
	// Counts failed requests too, so alloc_calls can be higher than the number of blocks ever
	// handed out.
	s.alloc_calls++;
	if (s.alloc_failures_left > 0) {
		s.alloc_failures_left--;
		return nullptr;
	}
	if (s.alloc_successes_left == 0) {
		return nullptr;
	}
	if (s.alloc_successes_left > 0) {
		s.alloc_successes_left--;
	}
	// Zero or negative sizes still get a block of one byte, so the caller receives a distinct
	// pointer that it has to free. The size is recorded as 0.
	void *block = malloc(p_bytes > 0 ? size_t(p_bytes) : 1);
	s.blocks[block] = p_bytes > 0 ? size_t(p_bytes) : 0;
	return block;
}

void core_free(void *p_block) {
	if (!p_block) {
		return;
	}
	Engine::State &s = st();
	auto it = s.blocks.find(p_block);
	// Covers memory from plain malloc or new as well as a second free. The pointer is not passed
	// on to free(), so the test goes on with an intact heap.
	if (it == s.blocks.end()) {
		ADD_FAILURE() << "godot_free(" << p_block << "): not a live block from godot_alloc";
		return;
	}
	s.blocks.erase(it);
	free(p_block);
}

void core_print_error(const char *p_description, const char *p_function, const char *p_file, int p_line) {
	st().errors.push_back(Message{ text_or_empty(p_description), text_or_empty(p_function), text_or_empty(p_file), p_line });
}

void core_print_warning(const char *p_description, const char *p_function, const char *p_file, int p_line) {
	st().warnings.push_back(Message{ text_or_empty(p_description), text_or_empty(p_function), text_or_empty(p_file), p_line });
}

void core_print(const godot_string *p_message) {
	st().prints.push_back(read_text(p_message, "godot_print"));
}

// --- Core: variants ---

void variant_new_nil(godot_variant *r_dest) {
	put_variant(r_dest, GODOT_VARIANT_TYPE_NIL, VariantBox{});
}

void variant_new_bool(godot_variant *r_dest, const godot_bool p_value) {
	VariantBox box = {};
	box.value.b = p_value;
	put_variant(r_dest, GODOT_VARIANT_TYPE_BOOL, box);
}

void variant_new_int(godot_variant *r_dest, const int64_t p_value) {
	VariantBox box = {};
	box.value.i = p_value;
	put_variant(r_dest, GODOT_VARIANT_TYPE_INT, box);
}

void variant_new_uint(godot_variant *r_dest, const uint64_t p_value) {
	// Values above INT64_MAX are kept by their bits: the largest uint64_t is stored as -1, and
	// variant_as_uint turns that back into the same number.
	variant_new_int(r_dest, int64_t(p_value));
}

void variant_new_real(godot_variant *r_dest, const double p_value) {
	VariantBox box = {};
	box.value.r = p_value;
	put_variant(r_dest, GODOT_VARIANT_TYPE_REAL, box);
}

void variant_new_string(godot_variant *r_dest, const godot_string *p_string) {
	VariantBox box = {};
	// Copies the text, so the caller still owns p_string and has to destroy it separately.
	box.value.s = new_text(read_text(p_string, "godot_variant_new_string"));
	put_variant(r_dest, GODOT_VARIANT_TYPE_STRING, box);
}

void variant_new_object(godot_variant *r_dest, const godot_object *p_object) {
	VariantBox box = {};
	box.value.o = p_object;
	// A null object makes a nil variant. Var::object(nullptr) sent through make_variant and
	// read_variant therefore comes back as Var::nil() and does not compare equal to the original.
	put_variant(r_dest, p_object ? GODOT_VARIANT_TYPE_OBJECT : GODOT_VARIANT_TYPE_NIL, box);
}

void variant_new_copy(godot_variant *r_dest, const godot_variant *p_source) {
	VariantBox box = variant_of(p_source, "godot_variant_new_copy");
	// The copy needs its own text because both variants will be destroyed separately. With a
	// shared pointer, the second destroy would find the text gone. An object pointer is copied as
	// it is, without taking a reference.
	if (box.type == GODOT_VARIANT_TYPE_STRING) {
		box.value.s = new_text(variant_text(box));
	}
	put_variant(r_dest, godot_variant_type(box.type), box);
}

godot_variant_type variant_get_type(const godot_variant *p_self) {
	return godot_variant_type(variant_of(p_self, "godot_variant_get_type").type);
}

godot_bool variant_as_bool(const godot_variant *p_self) {
	return variant_bool(variant_of(p_self, "godot_variant_as_bool"));
}

int64_t variant_as_int(const godot_variant *p_self) {
	return variant_int(variant_of(p_self, "godot_variant_as_int"), false);
}

uint64_t variant_as_uint(const godot_variant *p_self) {
	// The engine parses a string to 32 bits here, to 64 in as_int.
	return uint64_t(variant_int(variant_of(p_self, "godot_variant_as_uint"), true));
}

double variant_as_real(const godot_variant *p_self) {
	return variant_real(variant_of(p_self, "godot_variant_as_real"));
}

godot_string variant_as_string(const godot_variant *p_self) {
	// The string is new and belongs to the caller, also when the variant held a string already.
	return make_string_value(variant_text(variant_of(p_self, "godot_variant_as_string")));
}

godot_object *variant_as_object(const godot_variant *p_self) {
	const VariantBox box = variant_of(p_self, "godot_variant_as_object");
	return box.type == GODOT_VARIANT_TYPE_OBJECT ? const_cast<godot_object *>(box.value.o) : nullptr;
}

void variant_destroy(godot_variant *p_self) {
	const VariantBox box = variant_of(p_self, "godot_variant_destroy");
	if (box.mark != VARIANT_LIVE) {
		return; // zeroed memory, or a failure reported already
	}
	if (box.type == GODOT_VARIANT_TYPE_STRING && box.value.s) {
		st().strings.erase(box.value.s);
		delete box.value.s;
	}
	// The dead box has type nil and no pointer. Only the mark tells it from zeroed memory, and
	// that is what makes a second destroy fail.
	VariantBox dead = {};
	dead.mark = VARIANT_DEAD;
	store(p_self, dead);
	st().variants--;
}

// --- Core: strings ---

void string_new(godot_string *r_dest) {
	// Stores a heap text even for an empty string, so forgetting to destroy it shows in
	// live_strings, unlike a zeroed string.
	store(r_dest, StringBox{ new_text(std::string()) });
}

void string_new_copy(godot_string *r_dest, const godot_string *p_source) {
	store(r_dest, StringBox{ new_text(read_text(p_source, "godot_string_new_copy")) });
}

godot_string string_chars_to_utf8_with_len(const char *p_utf8, godot_int p_length) {
	if (!p_utf8) {
		return make_string_value(std::string());
	}
	// Like the engine's parse: up to p_length bytes, and never past a NUL.
	const size_t limit = p_length < 0 ? strlen(p_utf8) : strnlen(p_utf8, size_t(p_length));
	return make_string_value(std::string(p_utf8, limit));
}

godot_string string_chars_to_utf8(const char *p_utf8) {
	return string_chars_to_utf8_with_len(p_utf8, -1);
}

godot_int string_length(const godot_string *p_self) {
	// Characters, not bytes: every byte that does not continue a UTF-8 sequence.
	const std::string text = read_text(p_self, "godot_string_length");
	// "é" is stored as C3 A9. A9 masked with C0 gives 80 and isn't counted, C3 gives C0 and is, so
	// the length is 1.
	return godot_int(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

godot_char_string string_utf8(const godot_string *p_self) {
	// Independent of the source string, which may be destroyed first. It goes into char_strings
	// rather than strings, so passing it to the wrong destroy function is reported.
	std::string *bytes = new std::string(read_text(p_self, "godot_string_utf8"));
	st().char_strings.insert(bytes);
	godot_char_string value;
	store(&value, StringBox{ bytes });
	return value;
}

void string_destroy(godot_string *p_self) {
	destroy_string_value(p_self, "godot_string_destroy");
}

std::string *char_string_of(const godot_char_string *p_self, const char *p_what) {
	// Null is a failure here, unlike for godot_string, because string_utf8 allocates even for an
	// empty text.
	std::string *bytes = p_self ? load<StringBox>(p_self).text : nullptr;
	if (!bytes || !st().char_strings.count(bytes)) {
		ADD_FAILURE() << p_what << ": not a live godot_char_string";
		return nullptr;
	}
	return bytes;
}

godot_int char_string_length(const godot_char_string *p_self) {
	std::string *bytes = char_string_of(p_self, "godot_char_string_length");
	return bytes ? godot_int(bytes->size()) : 0;
}

const char *char_string_get_data(const godot_char_string *p_self) {
	std::string *bytes = char_string_of(p_self, "godot_char_string_get_data");
	// The pointer leads into the tracked text and is good until char_string_destroy. For a bad
	// value the caller gets a readable "" on top of the test failure.
	return bytes ? bytes->c_str() : "";
}

void char_string_destroy(godot_char_string *p_self) {
	std::string *bytes = char_string_of(p_self, "godot_char_string_destroy");
	if (bytes) {
		st().char_strings.erase(bytes);
		delete bytes;
	}
	store(p_self, StringBox{ DEAD_STRING });
}

void string_name_new_data(godot_string_name *r_dest, const char *p_name) {
	std::string *name = new std::string(text_or_empty(p_name));
	st().string_names.insert(name);
	store(r_dest, StringBox{ name });
}

std::string *string_name_of(const godot_string_name *p_self, const char *p_what) {
	std::string *name = p_self ? load<StringBox>(p_self).text : nullptr;
	if (!name || !st().string_names.count(name)) {
		ADD_FAILURE() << p_what << ": not a live godot_string_name";
		return nullptr;
	}
	return name;
}

void string_name_destroy(godot_string_name *p_self) {
	std::string *name = string_name_of(p_self, "godot_string_name_destroy");
	if (name) {
		st().string_names.erase(name);
		delete name;
	}
	store(p_self, StringBox{ DEAD_STRING });
}

// --- Core: pool byte arrays ---

void pool_new(godot_pool_byte_array *r_dest) {
	// Registers an empty vector, so even an array that is never filled has to be destroyed.
	store(r_dest, PoolBox{ new_pool({}) });
}

void pool_new_copy(godot_pool_byte_array *r_dest, const godot_pool_byte_array *p_source) {
	const std::vector<uint8_t> *source = pool_of(p_source, "godot_pool_byte_array_new_copy");
	store(r_dest, PoolBox{ new_pool(source ? *source : std::vector<uint8_t>()) });
}

void pool_destroy(godot_pool_byte_array *p_self) {
	std::vector<uint8_t> *bytes = pool_of(p_self, "godot_pool_byte_array_destroy");
	if (bytes) {
		st().pools.erase(bytes);
		delete bytes;
	}
	store(p_self, PoolBox{ DEAD_POOL });
}

godot_int pool_size(const godot_pool_byte_array *p_self) {
	const std::vector<uint8_t> *bytes = pool_of(p_self, "godot_pool_byte_array_size");
	return bytes ? godot_int(bytes->size()) : 0;
}

uint8_t pool_get(const godot_pool_byte_array *p_self, const godot_int p_index) {
	// Counted before the checks, so a test can tell code that fetches bytes one by one from code
	// that uses a read access.
	st().pool_gets++;
	const std::vector<uint8_t> *bytes = pool_of(p_self, "godot_pool_byte_array_get");
	const size_t size = bytes ? bytes->size() : 0;
	// The negative case has to be tested first: converted to size_t, -1 would turn into a huge
	// number.
	if (p_index < 0 || size_t(p_index) >= size) {
		// The engine crashes on a bad index here.
		ADD_FAILURE() << "godot_pool_byte_array_get(" << p_index << ") on an array of " << size;
		return 0;
	}
	return (*bytes)[size_t(p_index)];
}

godot_pool_byte_array_read_access *pool_read(const godot_pool_byte_array *p_self) {
	const std::vector<uint8_t> *bytes = pool_of(p_self, "godot_pool_byte_array_read");
	// An access is created even for a bad array, so that the caller can go on to destroy it
	// without setting off a second failure.
	ReadAccess *access = new ReadAccess{ bytes ? *bytes : std::vector<uint8_t>() };
	st().reads.insert(access);
	return reinterpret_cast<godot_pool_byte_array_read_access *>(access);
}

ReadAccess *read_access_of(const godot_pool_byte_array_read_access *p_read, const char *p_what) {
	ReadAccess *access = reinterpret_cast<ReadAccess *>(const_cast<godot_pool_byte_array_read_access *>(p_read));
	if (!st().reads.count(access)) {
		ADD_FAILURE() << p_what << ": not a live read access";
		return nullptr;
	}
	return access;
}

const uint8_t *pool_read_access_ptr(const godot_pool_byte_array_read_access *p_read) {
	ReadAccess *access = read_access_of(p_read, "godot_pool_byte_array_read_access_ptr");
	// For an empty array data() may be null, so a null here doesn't by itself mean that something
	// went wrong.
	return access ? access->bytes.data() : nullptr;
}

void pool_read_access_destroy(godot_pool_byte_array_read_access *p_read) {
	ReadAccess *access = read_access_of(p_read, "godot_pool_byte_array_read_access_destroy");
	if (access) {
		st().reads.erase(access);
		delete access;
	}
}

// --- Core: objects, classes and method binds ---

void object_destroy(godot_object *p_object) {
	// Logged before the check, so an attempt to destroy a dead or null object still appears in
	// calls().
	log_call("object_destroy", p_object);
	Obj *obj = object_of(p_object, "godot_object_destroy");
	if (obj) {
		destroy_object(obj);
	}
}

godot_object *construct_file() {
	godot_object *made = as_object(make_object("_File"));
	log_call("new _File", made);
	return made;
}

godot_object *construct_no_file() {
	// The attempt is logged with a null object, so a test can see that the constructor was called
	// even though nothing was made.
	log_call("new _File", nullptr);
	return nullptr;
}

godot_object *construct_reference() {
	godot_object *made = as_object(make_object("Reference"));
	log_call("new Reference", made);
	return made;
}

godot_object *construct_object() {
	godot_object *made = as_object(make_object("Object"));
	log_call("new Object", made);
	return made;
}

godot_class_constructor get_class_constructor(const char *p_class) {
	const std::string name = text_or_empty(p_class);
	if (name == "_File") {
		// Both knobs are read at lookup, not at construction. A library that has fetched its
		// constructor already keeps that one, so they must be set before it asks.
		if (st().no_file_constructor) {
			return nullptr;
		}
		return st().file_constructor_yields_null ? &construct_no_file : &construct_file;
	}
	if (name == "Reference") {
		return &construct_reference;
	}
	if (name == "Object") {
		return &construct_object;
	}
	return nullptr;
}

void *get_class_tag(const godot_string_name *p_class) {
	std::string *name = string_name_of(p_class, "godot_get_class_tag");
	const ClassInfo *c = name ? find_class(*name) : nullptr;
	return const_cast<ClassInfo *>(c);
}

godot_method_bind *method_bind_get_method(const char *p_class, const char *p_method) {
	const std::string class_name = text_or_empty(p_class);
	const std::string method = text_or_empty(p_method);
	// Looking "reference" up on "_File" finds nothing there, moves to the parent and returns the
	// bind of "Reference". A method on the class itself would win over one further up.
	godot_method_bind *found = nullptr;
	// Like ClassDB::get_method, a class finds the methods of its ancestors too.
	for (const ClassInfo *c = find_class(class_name); c && !found; c = c->parent ? find_class(c->parent) : nullptr) {
		for (const Bind &b : BINDS) {
			if (method == b.method && std::string(c->name) == b.class_name) {
				found = bind_pointer(b);
				break;
			}
		}
	}
	// Failed lookups are recorded too, with a null bind.
	st().lookups.push_back(MethodLookup{ class_name, method, found });
	return found;
}

void method_bind_ptrcall(godot_method_bind *p_bind, godot_object *p_instance, const void **p_args, void *p_ret) {
	const Bind *bind = find_bind(p_bind);
	if (!bind) {
		ADD_FAILURE() << "godot_method_bind_ptrcall with " << static_cast<void *>(p_bind) << ", not a method bind of the engine";
		return;
	}
	// Comes before the object is checked, so calls() also shows calls on null or destroyed
	// objects.
	log_call(bind->log_name, p_instance);
	Obj *obj = object_of(p_instance, bind->log_name);
	if (!obj) {
		return;
	}
	// Also protects the dereference of obj->file below: a bind of "_File" gets past this only for
	// a "_File" object, and those have a FileState.
	if (!inherits(obj->class_name, bind->class_name)) {
		ADD_FAILURE() << bind->log_name << " on an object of class " << obj->class_name;
		return;
	}
	switch (bind->kind) {
		case BindKind::INIT_REF:
			write_bool(p_ret, *bind, init_ref(*obj));
			return;
		case BindKind::REFERENCE:
			write_bool(p_ret, *bind, reference(*obj));
			return;
		case BindKind::UNREFERENCE:
			write_bool(p_ret, *bind, unreference(*obj));
			return;
		default:
			break;
	}
	FileState &file = *obj->file;
	switch (bind->kind) {
		case BindKind::OPEN: {
			if (!p_args || !p_args[0] || !p_args[1]) {
				ADD_FAILURE() << "File.open: arguments missing";
				return;
			}
			const std::string path = read_text(static_cast<const godot_string *>(p_args[0]), "File.open path");
			int mode; // an enum: the engine reads 32 bits
			memcpy(&mode, p_args[1], sizeof(mode));
			// The returned code is an Error, which is why it is written as 32 bits, unlike the
			// lengths and positions.
			write_int32(p_ret, *bind, file_open(file, path, mode));
			return;
		}
		case BindKind::CLOSE:
			close_file(file);
			return;
		case BindKind::IS_OPEN:
			write_bool(p_ret, *bind, file.is_open());
			return;
		case BindKind::GET_LEN:
			if (!file.is_open()) {
				engine_error(NOT_OPEN, "get_len");
				write_int64(p_ret, *bind, 0);
				return;
			}
			write_int64(p_ret, *bind, file_length(file));
			return;
		case BindKind::GET_POSITION:
			if (!file.is_open()) {
				engine_error(NOT_OPEN, "get_position");
				write_int64(p_ret, *bind, 0);
				return;
			}
			write_int64(p_ret, *bind, file.position);
			return;
		case BindKind::SEEK: {
			// The argument is read before the open check, so a missing one fails the test even on
			// a closed file.
			const int64_t position = int64_arg(p_args, 0, *bind);
			if (!file.is_open()) {
				engine_error(NOT_OPEN, "seek");
				return;
			}
			if (position >= 0) {
				// Any position is accepted, even past the end; get_buffer then reads nothing there
				// and returns filler.
				file.position = position; // a negative seek fails and leaves the position
			}
			return;
		}
		case BindKind::GET_BUFFER: {
			const int64_t length = int64_arg(p_args, 0, *bind);
			// Kept at full width before it is narrowed. A request for 4294967300 is recorded as
			// such, although the engine then works with 4.
			file.get_buffer_args.push_back(length);
			// The bound parameter is an int: the engine keeps the low 32 bits of the 64 it reads.
			assign_pool(p_ret, *bind, file_get_buffer(file, static_cast<int32_t>(static_cast<uint32_t>(length))));
			return;
		}
		default:
			return;
	}
}

// --- NativeScript 1.0 ---

bool check_handle(void *p_handle, const char *p_what) {
	// Searches by address and never follows p_handle, so a wild pointer may come in.
	// stale_handle_calls counts both the outdated and the unknown handles.
	Engine::State &s = st();
	for (const auto &h : s.handles) {
		if (h.get() == p_handle) {
			if (h->valid) {
				return true;
			}
			s.stale_handle_calls++;
			ADD_FAILURE() << p_what << " with a NativeScript handle whose godot_nativescript_init has returned";
			return false;
		}
	}
	s.stale_handle_calls++;
	ADD_FAILURE() << p_what << " with " << p_handle << ", not a NativeScript handle of the engine";
	return false;
}

bool class_known(const void *p_handle, const std::string &p_class) {
	for (const ClassRegistration &c : st().classes) {
		// The handle has to match too: a class registered during one nativescript_init is not
		// known to a second one.
		if (c.handle_valid && c.handle == p_handle && c.name == p_class) {
			return true;
		}
	}
	return false;
}

void register_any_class(void *p_handle, const char *p_name, const char *p_base, godot_instance_create_func p_create, godot_instance_destroy_func p_destroy, bool p_tool) {
	// The result goes into the record instead of stopping the call, so a test can inspect
	// registrations made with a bad handle. Such classes can't be instantiated.
	const bool valid = check_handle(p_handle, p_tool ? "godot_nativescript_register_tool_class" : "godot_nativescript_register_class");
	st().classes.push_back(ClassRegistration{ p_handle, valid, p_tool, text_or_empty(p_name), text_or_empty(p_base), p_create, p_destroy });
	if (p_tool) {
		st().tool_classes++;
	}
}

void register_class(void *p_handle, const char *p_name, const char *p_base, godot_instance_create_func p_create, godot_instance_destroy_func p_destroy) {
	register_any_class(p_handle, p_name, p_base, p_create, p_destroy, false);
}

void register_tool_class(void *p_handle, const char *p_name, const char *p_base, godot_instance_create_func p_create, godot_instance_destroy_func p_destroy) {
	register_any_class(p_handle, p_name, p_base, p_create, p_destroy, true);
}

void register_method(void *p_handle, const char *p_class, const char *p_method, godot_method_attributes p_attributes, godot_instance_method p_function) {
	const bool valid = check_handle(p_handle, "godot_nativescript_register_method");
	st().methods.push_back(MethodRegistration{ p_handle, valid, text_or_empty(p_class), text_or_empty(p_method), p_attributes, p_function });
	// The complaint is limited to valid handles, because a bad one has failed the test already.
	// The class must be registered before its methods; in the other order each method gives an
	// engine error, though it is still recorded.
	if (valid && !class_known(p_handle, text_or_empty(p_class))) {
		engine_error("Attempted to register method on non-existent class.", "godot_nativescript_register_method");
	}
}

void register_property(void *p_handle, const char *, const char *, godot_property_attributes *, godot_property_set_func, godot_property_get_func) {
	check_handle(p_handle, "godot_nativescript_register_property");
	st().properties++;
}

void register_signal(void *p_handle, const char *, const godot_signal *) {
	check_handle(p_handle, "godot_nativescript_register_signal");
	st().signals++;
}

void *get_userdata(godot_object *p_instance) {
	if (!p_instance) {
		// Null is allowed here and gives null, whereas get_type_tag fails the test for it.
		return nullptr;
	}
	Obj *obj = object_of(p_instance, "godot_nativescript_get_userdata");
	// Still null while the class's create function runs, because Engine::instance stores the
	// pointer after that function has returned.
	return obj && obj->script >= 0 ? obj->user_data : nullptr;
}

// --- NativeScript 1.1 ---

void set_method_argument_information(void *p_handle, const char *, const char *, int, const godot_method_arg *) {
	// The arguments are ignored, but the handle is still checked, so a call made after
	// nativescript_init has returned is noticed.
	check_handle(p_handle, "godot_nativescript_set_method_argument_information");
	st().argument_infos++;
}

void set_class_documentation(void *p_handle, const char *, godot_string) {
	check_handle(p_handle, "godot_nativescript_set_class_documentation");
	st().documentations++;
}

void set_member_documentation(void *p_handle, const char *, const char *, godot_string) {
	check_handle(p_handle, "godot_nativescript_set_*_documentation");
	st().documentations++;
}

void set_global_type_tag(int p_index, const char *p_class, const void *p_tag) {
	// The list keeps each call in order, duplicates included, while the map below keeps the latest
	// tag per language index and class, which is what lookups see.
	st().global_type_tags.push_back(GlobalTypeTag{ p_index, text_or_empty(p_class), p_tag });
	st().global_tags[{ p_index, text_or_empty(p_class) }] = p_tag;
}

const void *get_global_type_tag(int p_index, const char *p_class) {
	auto it = st().global_tags.find({ p_index, text_or_empty(p_class) });
	return it == st().global_tags.end() ? nullptr : it->second;
}

void set_type_tag(void *p_handle, const char *p_class, const void *p_tag) {
	const bool valid = check_handle(p_handle, "godot_nativescript_set_type_tag");
	st().type_tags.push_back(TypeTagRegistration{ p_handle, valid, text_or_empty(p_class), p_tag });
	if (valid && !class_known(p_handle, text_or_empty(p_class))) {
		engine_error("Attempted to set type tag on a non-existent class.", "godot_nativescript_set_type_tag");
	}
}

const void *type_tag_of_class(const ClassRegistration &p_class) {
	const void *tag = nullptr;
	// Runs to the end rather than stopping at the first match, so the tag set last is the one that
	// counts.
	for (const TypeTagRegistration &t : st().type_tags) {
		if (t.handle_valid && t.handle == p_class.handle && t.class_name == p_class.name) {
			tag = t.tag;
		}
	}
	return tag;
}

const void *get_type_tag(const godot_object *p_object) {
	Obj *obj = object_of(p_object, "godot_nativescript_get_type_tag");
	if (!obj || obj->script < 0) {
		return nullptr;
	}
	return type_tag_of_class(st().classes[obj->script]);
}

int register_instance_binding_data_functions(godot_instance_binding_functions p_functions) {
	Engine::State &s = st();
	s.binding_registrations++;
	// Reuses the first free index. With 0 and 1 taken and 0 unregistered, the next language gets 0
	// again, not 2.
	for (size_t i = 0; i < s.binding_slots.size(); i++) {
		if (!s.binding_slots[i].used) {
			s.binding_slots[i] = BindingSlot{ p_functions, true };
			return int(i);
		}
	}
	s.binding_slots.push_back(BindingSlot{ p_functions, true });
	return int(s.binding_slots.size() - 1);
}

void unregister_instance_binding_data_functions(int p_index) {
	Engine::State &s = st();
	if (p_index < 0 || size_t(p_index) >= s.binding_slots.size()) {
		engine_error("Index p_idx is out of bounds.", "unregister_binding_functions");
		return;
	}
	BindingSlot &slot = s.binding_slots[p_index];
	// Each object's data is freed first and the language's own data last, because the free
	// callback is given that language data as its first argument.
	for (auto &obj : s.objects) {
		auto it = obj->bindings.find(p_index);
		if (obj->alive && it != obj->bindings.end() && it->second && slot.functions.free_instance_binding_data) {
			slot.functions.free_instance_binding_data(slot.functions.data, it->second);
		}
		if (it != obj->bindings.end()) {
			// The entry has to go. The index may be handed to another language, which would
			// otherwise find the old pointer and take it for its own.
			obj->bindings.erase(it);
		}
	}
	slot.used = false;
	if (slot.functions.free_func) {
		slot.functions.free_func(slot.functions.data);
	}
}

void *get_instance_binding_data(int p_index, godot_object *p_object) {
	Engine::State &s = st();
	if (p_index < 0 || size_t(p_index) >= s.binding_slots.size() || !s.binding_slots[p_index].used) {
		engine_error("Tried to get binding data for a nativescript binding that does not exist.", "get_instance_binding_data");
		return nullptr;
	}
	Obj *obj = object_of(p_object, "godot_nativescript_get_instance_binding_data");
	if (!obj) {
		return nullptr;
	}
	// A reference into the map, so the assignment below stores the result for later calls.
	// Inserting into a std::map doesn't move its elements, so the reference holds even if the
	// callback adds a binding for another language to the same object.
	void *&data = obj->bindings[p_index];
	// The wrapper is made on first request, and the same one is returned after that. If the
	// callback gives null, the next request asks it again.
	if (!data) {
		const BindingSlot &slot = s.binding_slots[p_index];
		// Looked up by the exact class name, not through ancestors, so the tag is null for a class
		// that the library set no global tag for.
		const void *tag = get_global_type_tag(p_index, obj->class_name.c_str());
		data = slot.functions.alloc_instance_binding_data(slot.functions.data, tag, p_object);
	}
	return data;
}

// --- Init options callbacks ---

void report_version_mismatch(const godot_object *p_library, const char *p_what, godot_gdnative_api_version p_want, godot_gdnative_api_version p_have) {
	st().version_mismatches.push_back(VersionMismatch{ p_library, text_or_empty(p_what), p_want, p_have });
}

void report_loading_error(const godot_object *p_library, const char *p_what) {
	st().loading_errors.push_back(LoadingError{ p_library, text_or_empty(p_what) });
}

const godot_gdnative_api_struct *as_table(const void *p_table) {
	return static_cast<const godot_gdnative_api_struct *>(p_table);
}

void fill_tables(Engine::State &s) {
	// Table entries that aren't assigned here stay null from State's initialisers, so a library
	// that uses a function the fake doesn't offer crashes at that call.
	godot_gdnative_core_api_struct &c = s.core;
	c.type = GDNATIVE_CORE;
	c.version = { 1, 0 };
	c.godot_alloc = &core_alloc;
	c.godot_free = &core_free;
	c.godot_print_error = &core_print_error;
	c.godot_print_warning = &core_print_warning;
	c.godot_print = &core_print;
	c.godot_variant_new_nil = &variant_new_nil;
	c.godot_variant_new_copy = &variant_new_copy;
	c.godot_variant_new_bool = &variant_new_bool;
	c.godot_variant_new_int = &variant_new_int;
	c.godot_variant_new_uint = &variant_new_uint;
	c.godot_variant_new_real = &variant_new_real;
	c.godot_variant_new_string = &variant_new_string;
	c.godot_variant_new_object = &variant_new_object;
	c.godot_variant_get_type = &variant_get_type;
	c.godot_variant_as_bool = &variant_as_bool;
	c.godot_variant_as_int = &variant_as_int;
	c.godot_variant_as_uint = &variant_as_uint;
	c.godot_variant_as_real = &variant_as_real;
	c.godot_variant_as_string = &variant_as_string;
	c.godot_variant_as_object = &variant_as_object;
	c.godot_variant_destroy = &variant_destroy;
	c.godot_string_new = &string_new;
	c.godot_string_new_copy = &string_new_copy;
	c.godot_string_chars_to_utf8 = &string_chars_to_utf8;
	c.godot_string_chars_to_utf8_with_len = &string_chars_to_utf8_with_len;
	c.godot_string_length = &string_length;
	c.godot_string_utf8 = &string_utf8;
	c.godot_string_destroy = &string_destroy;
	c.godot_char_string_length = &char_string_length;
	c.godot_char_string_get_data = &char_string_get_data;
	c.godot_char_string_destroy = &char_string_destroy;
	c.godot_string_name_new_data = &string_name_new_data;
	c.godot_string_name_destroy = &string_name_destroy;
	c.godot_pool_byte_array_new = &pool_new;
	c.godot_pool_byte_array_new_copy = &pool_new_copy;
	c.godot_pool_byte_array_destroy = &pool_destroy;
	c.godot_pool_byte_array_size = &pool_size;
	c.godot_pool_byte_array_get = &pool_get;
	c.godot_pool_byte_array_read = &pool_read;
	c.godot_pool_byte_array_read_access_ptr = &pool_read_access_ptr;
	c.godot_pool_byte_array_read_access_destroy = &pool_read_access_destroy;
	c.godot_object_destroy = &object_destroy;
	c.godot_method_bind_get_method = &method_bind_get_method;
	c.godot_method_bind_ptrcall = &method_bind_ptrcall;
	c.godot_get_class_constructor = &get_class_constructor;

	s.core_1_1.type = GDNATIVE_CORE;
	s.core_1_1.version = s.shape.core_1_1_version;
	s.core_1_2.type = GDNATIVE_CORE;
	s.core_1_2.version = s.shape.core_1_2_version;
	s.core_1_2.godot_get_class_tag = &get_class_tag;
	// The chain of later core versions, leaving out what the shape leaves out.
	const godot_gdnative_api_struct **link = &c.next;
	// If 1.1 is left out, link still points at c.next, so 1.2 hangs directly off the core table.
	// With both present the chain is core, 1.1, 1.2.
	if (s.shape.core_1_1) {
		*link = as_table(&s.core_1_1);
		link = &s.core_1_1.next;
	}
	if (s.shape.core_1_2) {
		*link = as_table(&s.core_1_2);
	}

	godot_gdnative_ext_nativescript_api_struct &ns = s.nativescript;
	ns.type = GDNATIVE_EXT_NATIVESCRIPT;
	ns.version = s.shape.nativescript_version;
	ns.next = s.shape.nativescript_1_1 ? as_table(&s.nativescript_1_1) : nullptr;
	ns.godot_nativescript_register_class = &register_class;
	ns.godot_nativescript_register_tool_class = &register_tool_class;
	ns.godot_nativescript_register_method = &register_method;
	ns.godot_nativescript_register_property = &register_property;
	ns.godot_nativescript_register_signal = &register_signal;
	ns.godot_nativescript_get_userdata = &get_userdata;

	godot_gdnative_ext_nativescript_1_1_api_struct &ns11 = s.nativescript_1_1;
	ns11.type = GDNATIVE_EXT_NATIVESCRIPT;
	ns11.version = s.shape.nativescript_1_1_version;
	ns11.godot_nativescript_set_method_argument_information = &set_method_argument_information;
	ns11.godot_nativescript_set_class_documentation = &set_class_documentation;
	ns11.godot_nativescript_set_method_documentation = &set_member_documentation;
	ns11.godot_nativescript_set_property_documentation = &set_member_documentation;
	ns11.godot_nativescript_set_signal_documentation = &set_member_documentation;
	ns11.godot_nativescript_set_global_type_tag = &set_global_type_tag;
	ns11.godot_nativescript_get_global_type_tag = &get_global_type_tag;
	ns11.godot_nativescript_set_type_tag = &set_type_tag;
	ns11.godot_nativescript_get_type_tag = &get_type_tag;
	ns11.godot_nativescript_register_instance_binding_data_functions = &register_instance_binding_data_functions;
	ns11.godot_nativescript_unregister_instance_binding_data_functions = &unregister_instance_binding_data_functions;
	ns11.godot_nativescript_get_instance_binding_data = &get_instance_binding_data;

	// Another extension beside NativeScript, so that code which takes the first extension
	// for NativeScript without looking at its type shows.
	s.pluginscript.type = GDNATIVE_EXT_PLUGINSCRIPT;
	s.pluginscript.version = { 1, 0 };
	// With nativescript on, the shape puts it before or after the other extension and count is 2.
	// With it off, only the other one is listed and count is 1.
	unsigned int count = 0;
	if (s.shape.nativescript && s.shape.nativescript_first) {
		s.extensions[count++] = as_table(&ns);
	}
	s.extensions[count++] = as_table(&s.pluginscript);
	if (s.shape.nativescript && !s.shape.nativescript_first) {
		s.extensions[count++] = as_table(&ns);
	}
	c.num_extensions = count;
	c.extensions = s.extensions;

	s.options.in_editor = s.shape.in_editor;
	s.options.report_version_mismatch = &report_version_mismatch;
	s.options.report_loading_error = &report_loading_error;
	s.options.gd_native_library = reinterpret_cast<godot_object *>(&s.library_object);
	s.options.api_struct = &s.core;
	s.library_path = make_string_value("res://bin/libgdlaurelkeep.so");
	// live_strings subtracts this, so a library that has released all its strings gives 0 even
	// though the path is still held.
	s.engine_strings++;
	s.options.active_library_path = &s.library_path;
	s.terminate.in_editor = s.shape.in_editor;
}

Var var_of(const VariantBox &p_box) {
	switch (p_box.type) {
		case GODOT_VARIANT_TYPE_BOOL:
			return Var::boolean(p_box.value.b);
		case GODOT_VARIANT_TYPE_INT:
			return Var::integer(p_box.value.i);
		case GODOT_VARIANT_TYPE_REAL:
			return Var::real(p_box.value.r);
		case GODOT_VARIANT_TYPE_STRING:
			return Var::string(variant_text(p_box));
		case GODOT_VARIANT_TYPE_OBJECT:
			return Var::object(p_box.value.o);
		default:
			return Var::nil();
	}
}

} // namespace

// ============ Var ============

Var Var::boolean(bool p_value) {
	Var v;
	v.type = GODOT_VARIANT_TYPE_BOOL;
	v.b = p_value;
	return v;
}

Var Var::integer(int64_t p_value) {
	Var v;
	v.type = GODOT_VARIANT_TYPE_INT;
	v.i = p_value;
	return v;
}

Var Var::real(double p_value) {
	Var v;
	v.type = GODOT_VARIANT_TYPE_REAL;
	v.r = p_value;
	return v;
}

Var Var::string(const std::string &p_value) {
	Var v;
	v.type = GODOT_VARIANT_TYPE_STRING;
	v.s = p_value;
	return v;
}

// Takes a null as well and keeps the OBJECT type, so it differs from nil.
Var Var::object(const godot_object *p_value) {
	Var v;
	v.type = GODOT_VARIANT_TYPE_OBJECT;
	v.o = p_value;
	return v;
}

bool Var::operator==(const Var &p_other) const {
	// No conversion between types: integer(1) equals neither real(1.0) nor boolean(true).
	if (type != p_other.type) {
		return false;
	}
	switch (type) {
		case GODOT_VARIANT_TYPE_BOOL:
			return b == p_other.b;
		case GODOT_VARIANT_TYPE_INT:
			return i == p_other.i;
		case GODOT_VARIANT_TYPE_REAL:
			// Exact comparison without tolerance, and a NaN does not even equal itself.
			return r == p_other.r;
		case GODOT_VARIANT_TYPE_STRING:
			return s == p_other.s;
		case GODOT_VARIANT_TYPE_OBJECT:
			return o == p_other.o;
		default:
			return true;
	}
}

// GoogleTest finds this by its name and argument type and uses it when an assertion on a Var
// fails; without it the message would show raw bytes.
void PrintTo(const Var &p_var, std::ostream *p_os) {
	switch (p_var.type) {
		case GODOT_VARIANT_TYPE_NIL:
			*p_os << "nil";
			return;
		case GODOT_VARIANT_TYPE_BOOL:
			*p_os << "bool " << (p_var.b ? "true" : "false");
			return;
		case GODOT_VARIANT_TYPE_INT:
			*p_os << "int " << p_var.i;
			return;
		case GODOT_VARIANT_TYPE_REAL:
			*p_os << "real " << p_var.r;
			return;
		case GODOT_VARIANT_TYPE_STRING:
			*p_os << "string \"" << p_var.s << "\"";
			return;
		case GODOT_VARIANT_TYPE_OBJECT:
			*p_os << "object " << static_cast<const void *>(p_var.o);
			return;
		default:
			*p_os << "variant of type " << int(p_var.type);
			return;
	}
}

// ============ Engine ============

Engine::Engine(const ApiShape &p_shape) :
	state(std::make_unique<State>()) {
	if (g_state) {
		fprintf(stderr, "fake engine: a second fake::Engine while one exists\n");
		abort();
	}
	// Has to come before fill_tables, which makes the library path string and so reaches the state
	// through st(). The shape has to be stored first as well, since the tables are built from it.
	g_state = state.get();
	state->shape = p_shape;
	fill_tables(*state);
}

Engine::~Engine() {
	// Must run while g_state is still set, because the library's free functions may call back into
	// the API, for instance to return memory.
	unload_classes();
	State &s = *state;
	// Closes descriptors without going through destroy_object, so objects that are still live get
	// no destroy or binding callbacks at this point.
	for (auto &obj : s.objects) {
		if (obj->file) {
			close_file(*obj->file);
		}
	}
	// Whatever is still live goes with the engine; tests read the counters before, and
	// blocks handed to the trophy library for the rest of the process end here too.
	for (auto &block : s.blocks) {
		free(const_cast<void *>(block.first));
	}
	for (std::string *text : s.strings) {
		delete text;
	}
	for (std::string *text : s.char_strings) {
		delete text;
	}
	for (std::string *text : s.string_names) {
		delete text;
	}
	for (std::vector<uint8_t> *bytes : s.pools) {
		delete bytes;
	}
	for (ReadAccess *access : s.reads) {
		delete access;
	}
	g_state = nullptr;
}

godot_gdnative_init_options *Engine::init_options() {
	return &state->options;
}

godot_gdnative_terminate_options *Engine::terminate_options() {
	return &state->terminate;
}

// Calls p_entry with a fresh handle that is valid only until it returns. The stale handle is
// returned so that a test can compare it with recorded registrations or try a late call.
void *Engine::nativescript_init(void (*p_entry)(void *)) {
	state->handles.push_back(std::make_unique<Handle>());
	Handle *handle = state->handles.back().get();
	state->current_handle = handle;
	p_entry(handle);
	handle->valid = false;
	state->current_handle = nullptr;
	return handle;
}

void Engine::unload_classes() {
	// The destructor calls this again after a test may have done so, and the free functions must
	// not run twice on the same data.
	if (state->classes_unloaded) {
		return;
	}
	state->classes_unloaded = true;
	for (const MethodRegistration &m : state->methods) {
		// Registrations with a bad handle are skipped, so their method data is not freed here.
		if (m.handle_valid && m.method.free_func) {
			m.method.free_func(m.method.method_data);
		}
	}
	for (const ClassRegistration &c : state->classes) {
		if (!c.handle_valid) {
			continue;
		}
		if (c.create.free_func) {
			c.create.free_func(c.create.method_data);
		}
		if (c.destroy.free_func) {
			c.destroy.free_func(c.destroy.method_data);
		}
	}
}

// With 2, the next two allocations succeed and all later ones fail until a setter is called again;
// 0 fails from the very next one.
void Engine::fail_alloc_after(int p_successes) {
	state->alloc_successes_left = p_successes;
	state->alloc_failures_left = 0;
}

// With 2, the next two allocations fail and later ones succeed, which suits testing a retry.
void Engine::fail_next_allocs(int p_failures) {
	state->alloc_failures_left = p_failures;
	state->alloc_successes_left = -1;
}

void Engine::allow_all_allocs() {
	state->alloc_failures_left = 0;
	state->alloc_successes_left = -1;
}

int Engine::live_allocs() const {
	return int(state->blocks.size());
}

int Engine::alloc_calls() const {
	return state->alloc_calls;
}

bool Engine::is_live_alloc(const void *p_block) const {
	return state->blocks.count(p_block) != 0;
}

int Engine::live_strings() const {
	return int(state->strings.size()) - state->engine_strings;
}

int Engine::live_char_strings() const {
	return int(state->char_strings.size());
}

int Engine::live_string_names() const {
	return int(state->string_names.size());
}

int Engine::live_variants() const {
	return state->variants;
}

int Engine::live_pool_arrays() const {
	return int(state->pools.size());
}

int Engine::live_read_accesses() const {
	return int(state->reads.size());
}

// Counts objects that weren't destroyed, files included, so a live file adds one here and one in
// live_files.
int Engine::live_objects() const {
	return state->live_objects;
}

int Engine::live_files() const {
	return state->live_files;
}

int Engine::pool_get_calls() const {
	return state->pool_gets;
}

std::string Engine::live_summary() const {
	std::ostringstream out;
	out << "allocs " << live_allocs() << ", strings " << live_strings() << ", char strings " << live_char_strings()
		<< ", string names " << live_string_names() << ", variants " << live_variants() << ", pool arrays " << live_pool_arrays()
		<< ", read accesses " << live_read_accesses() << ", objects " << live_objects() << ", files " << live_files();
	return out.str();
}

const std::vector<Message> &Engine::errors() const {
	return state->errors;
}

const std::vector<Message> &Engine::warnings() const {
	return state->warnings;
}

const std::vector<std::string> &Engine::prints() const {
	return state->prints;
}

const std::vector<VersionMismatch> &Engine::version_mismatches() const {
	return state->version_mismatches;
}

const std::vector<LoadingError> &Engine::loading_errors() const {
	return state->loading_errors;
}

const std::vector<ClassRegistration> &Engine::registered_classes() const {
	return state->classes;
}

const std::vector<MethodRegistration> &Engine::registered_methods() const {
	return state->methods;
}

const std::vector<TypeTagRegistration> &Engine::type_tags() const {
	return state->type_tags;
}

const std::vector<GlobalTypeTag> &Engine::global_type_tags() const {
	return state->global_type_tags;
}

int Engine::tool_class_registrations() const {
	return state->tool_classes;
}

int Engine::property_registrations() const {
	return state->properties;
}

int Engine::signal_registrations() const {
	return state->signals;
}

int Engine::argument_info_calls() const {
	return state->argument_infos;
}

int Engine::documentation_calls() const {
	return state->documentations;
}

int Engine::stale_handle_calls() const {
	return state->stale_handle_calls;
}

int Engine::binding_function_registrations() const {
	return state->binding_registrations;
}

const void *Engine::current_handle() const {
	// Non-null only while the entry function of nativescript_init is running.
	return state->current_handle;
}

const void *Engine::class_tag(const std::string &p_class) const {
	return find_class(p_class);
}

const std::vector<MethodLookup> &Engine::method_lookups() const {
	return state->lookups;
}

const std::vector<EngineCall> &Engine::calls() const {
	return state->calls;
}

std::vector<std::string> Engine::call_names() const {
	std::vector<std::string> names;
	for (const EngineCall &c : state->calls) {
		names.push_back(c.what);
	}
	return names;
}

std::vector<std::string> Engine::call_names(const godot_object *p_object) const {
	std::vector<std::string> names;
	for (const EngineCall &c : state->calls) {
		if (c.object == p_object) {
			names.push_back(c.what);
		}
	}
	return names;
}

void Engine::clear_calls() {
	// Only the call log is emptied. Method lookups, errors and registrations stay.
	state->calls.clear();
}

// Makes an object as the engine itself would, without a script and without a log entry. It carries
// the initial count of 1, and no Ref holds it yet.
godot_object *Engine::new_object(const std::string &p_class) {
	if (!find_class(p_class)) {
		ADD_FAILURE() << "the fake engine has no class " << p_class;
		return nullptr;
	}
	return as_object(make_object(p_class));
}

bool Engine::is_live(const godot_object *p_object) const {
	const Obj *obj = find_object(p_object);
	return obj && obj->alive;
}

int Engine::reference_count(const godot_object *p_object) const {
	const Obj *obj = find_object(p_object);
	// A destroyed object still answers with its last count, so 0 means either an unknown pointer
	// or a count that ran out. is_live tells whether the object exists.
	return obj ? int(obj->refcount) : 0;
}

void *Engine::binding_data(const godot_object *p_object, int p_language_index) const {
	// Unlike get_instance_binding_data this never creates a wrapper, so a test can look without
	// changing anything.
	const Obj *obj = find_object(p_object);
	if (!obj) {
		return nullptr;
	}
	auto it = obj->bindings.find(p_language_index);
	return it == obj->bindings.end() ? nullptr : it->second;
}

Instance Engine::instance(const std::string &p_class) {
	int found = -1;
	for (size_t i = 0; i < state->classes.size(); i++) {
		if (state->classes[i].handle_valid && state->classes[i].name == p_class) {
			// Keeps going, so that the latest of several registrations under the same name is
			// used.
			found = int(i);
		}
	}
	if (found < 0) {
		ADD_FAILURE() << "no class " << p_class << " is registered";
		return Instance();
	}
	const ClassRegistration &c = state->classes[found];
	// A base that the fake doesn't know, such as another script class, falls back to "Reference".
	Obj *obj = make_object(find_class(c.base) ? c.base : "Reference");
	// Set before the create function runs, so that the library can already ask for the object's
	// type tag from within it.
	obj->script = found;
	Instance made;
	made.owner = as_object(obj);
	if (c.create.create_func) {
		made.user_data = c.create.create_func(made.owner, c.create.method_data);
	}
	obj->user_data = made.user_data;
	return made;
}

void Engine::destroy(const Instance &p_instance) {
	// Under a name of its own, so that the log tells an object destroyed by the engine's side from
	// one the library destroyed through godot_object_destroy.
	log_call("instance_destroy", p_instance.owner);
	Obj *obj = object_of(p_instance.owner, "Engine::destroy");
	if (obj) {
		destroy_object(obj);
	}
}

CallResult Engine::call(const std::string &p_class, const std::string &p_method, void *p_user_data, const std::vector<Var> &p_args) {
	const MethodRegistration *found = nullptr;
	for (const MethodRegistration &m : state->methods) {
		if (m.handle_valid && m.class_name == p_class && m.name == p_method) {
			found = &m;
		}
	}
	if (!found || !found->method.method) {
		ADD_FAILURE() << "no method " << p_class << "." << p_method << " is registered";
		return CallResult();
	}
	// The method receives the engine object as well as the user data, so the live script instance
	// with that user data is looked up. It stays null when there is none.
	godot_object *owner = nullptr;
	for (auto &obj : state->objects) {
		if (obj->alive && obj->script >= 0 && obj->user_data == p_user_data) {
			owner = as_object(obj.get());
		}
	}
	// Exactly as many entries as arguments, on the heap, so that a read past them shows.
	const size_t count = p_args.size();
	godot_variant *values = new godot_variant[count];
	godot_variant **pointers = new godot_variant *[count];
	for (size_t i = 0; i < count; i++) {
		values[i] = make_variant(p_args[i]);
		pointers[i] = &values[i];
	}
	godot_variant returned = found->method.method(owner, found->method.method_data, p_user_data, int(count), pointers);
	CallResult result;
	// Read before it is destroyed, because a string result points at text that goes away with the
	// variant.
	result.result = read_variant(returned);
	destroy_variant(returned);
	for (size_t i = 0; i < count; i++) {
		// The caller still owns the arguments after the call. Reading them again shows whether the
		// method changed them, and fails the test if it destroyed one.
		result.args_after.push_back(read_variant(values[i]));
		destroy_variant(values[i]);
	}
	delete[] pointers;
	delete[] values;
	return result;
}

void Engine::set_res_root(const std::string &p_root) {
	state->res_root = p_root;
}

FileKnobs &Engine::file_knobs() {
	// A reference, so tests set the fields directly. They take effect for files made afterwards.
	return state->knobs;
}

void Engine::no_file_constructor(bool p_on) {
	state->no_file_constructor = p_on;
}

void Engine::file_constructor_yields_null(bool p_on) {
	state->file_constructor_yields_null = p_on;
}

FileState *Engine::file(const godot_object *p_object) {
	Obj *obj = find_object(p_object);
	// Null for a destroyed object and for one that isn't a file, so the result has to be checked
	// before use.
	return obj && obj->alive ? obj->file.get() : nullptr;
}

godot_object *Engine::last_file() const {
	return state->last_file;
}

// The caller owns the variant and must pass it to destroy_variant, or live_variants stays one too
// high.
godot_variant Engine::make_variant(const Var &p_var) {
	godot_variant value;
	switch (p_var.type) {
		case GODOT_VARIANT_TYPE_BOOL:
			variant_new_bool(&value, p_var.b);
			break;
		case GODOT_VARIANT_TYPE_INT:
			variant_new_int(&value, p_var.i);
			break;
		case GODOT_VARIANT_TYPE_REAL:
			variant_new_real(&value, p_var.r);
			break;
		case GODOT_VARIANT_TYPE_STRING: {
			VariantBox box = {};
			// Puts the text straight into the variant, without a temporary godot_string that would
			// need destroying.
			box.value.s = new_text(p_var.s);
			put_variant(&value, GODOT_VARIANT_TYPE_STRING, box);
			break;
		}
		case GODOT_VARIANT_TYPE_OBJECT:
			variant_new_object(&value, p_var.o);
			break;
		default:
			variant_new_nil(&value);
			break;
	}
	return value;
}

Var Engine::read_variant(const godot_variant &p_variant) const {
	// Only reads; the variant stays live. A destroyed one fails the test and reads as nil.
	return var_of(variant_of(&p_variant, "Engine::read_variant"));
}

void Engine::destroy_variant(godot_variant &p_variant) {
	variant_destroy(&p_variant);
}

godot_string Engine::make_string(const std::string &p_text) {
	return make_string_value(p_text);
}

std::string Engine::read_string(const godot_string &p_string) const {
	return read_text(&p_string, "Engine::read_string");
}

void Engine::destroy_string(godot_string &p_string) {
	destroy_string_value(&p_string, "Engine::destroy_string");
}

std::vector<uint8_t> Engine::read_pool(const godot_pool_byte_array &p_array) const {
	const std::vector<uint8_t> *bytes = pool_of(&p_array, "Engine::read_pool");
	// Returns a copy, which stays valid after the engine's array is destroyed. A bad array fails
	// the test and gives an empty result.
	return bytes ? *bytes : std::vector<uint8_t>();
}

} // namespace fake
