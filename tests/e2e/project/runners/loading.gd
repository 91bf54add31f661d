extends "res://runners/runner.gd"
# The engine loads the plug-in, and GDLaurelkeep objects are References of our NativeScript
# with the six script methods and nothing else, freed with their last reference.

const METHODS = ["start", "getTrophy", "getTrophyStat", "setGameFromFile", "setTrophy", "setTrophyStat"]
# What the class declares or holds but does not offer scripts, and near misses of the six.
const ABSENT = ["_init", "_register_methods", "game_id", "settrophy", "SetTrophy", "set_trophy", "gettrophystat", "get_trophy_stat", "setGameFromFiles"]


func run():
	var script = load(GDNS)
	check("the NativeScript loads", script != null)
	if script == null:
		return false
	var obj = script.new()
	check("new() gives an object", obj != null)
	if obj == null:
		return false

	check("the object is a Reference", obj is Reference)
	check_eq("its engine class", obj.get_class(), "Reference")
	check("its script is our NativeScript", obj.get_script() == script)
	for name in METHODS:
		check("has the script method " + name, obj.has_method(name))
	for name in ABSENT:
		check("has no method " + name, not obj.has_method(name))
	check("game_id is no property", not ("game_id" in obj))

	var names = []
	for method in script.get_script_method_list():
		names.append(method.name)
	names.sort()
	var want = METHODS.duplicate()
	want.sort()
	check_eq("the script's methods are the six", names, want)
	check_eq("the script has no properties", script.get_script_property_list(), [])
	check_eq("the script has no signals", script.get_script_signal_list(), [])

	var gone = weakref(obj)
	var other = obj
	obj = null
	check("a second variable keeps the object", gone.get_ref() != null)
	other = null
	check("the object is freed with its last reference", gone.get_ref() == null)

	# Many objects at once, each its own engine object, all freed when the array lets go.
	var many = make_many(script, 200)
	check_eq("200 objects are 200 engine objects", many.size(), 200)
	var alive = 0
	for ref in many.values():
		if ref.get_ref() != null:
			alive += 1
	check_eq("all 200 are freed when the last holder goes", alive, 0)

	# An object that only a container holds goes with the container.
	var holder = {"obj": script.new()}
	gone = weakref(holder["obj"])
	holder = null
	check("an object held by a dictionary goes with it", gone.get_ref() == null)
	return true


# Weak references to count objects that lived together, by instance id, after all are gone.
func make_many(script, count):
	var objects = []
	var refs = {}
	for i in range(count):
		objects.append(script.new())
		refs[objects[i].get_instance_id()] = weakref(objects[i])
	return refs
