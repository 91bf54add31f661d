extends "res://runners/runner.gd"
# Script calls with too few, extra and wrongly typed arguments, and the types of the results.

var obj


func run():
	var script = load(GDNS)
	check("the NativeScript loads", script != null)
	if script == null:
		return false
	obj = script.new()
	check_eq("start(true, \"\") answers a bool", obj.start(true, ""), true)
	obj.setGameFromFile("laurels.txt", GAMES)
	check_eq("getTrophy answers a bool", obj.getTrophy("first-steps"), false)
	check_eq("getTrophyStat answers an int", obj.getTrophyStat("first-steps"), 0)
	check_eq("setTrophyStat answers nil", obj.setTrophyStat("collector", 1), null)
	check_eq("setTrophy answers nil", obj.setTrophy("collector"), null)
	check_eq("setGameFromFile answers nil", obj.setGameFromFile("laurels.txt", GAMES), null)

	check_too_few()
	check_extra()
	check_types()
	return true


# One engine error from the plug-in naming the method, nil back, and nothing done.
func check_too_few():
	var rows = [
		["start", [true], "GDLaurelkeep.start takes 2 arguments, 1 given"],
		["start", [], "GDLaurelkeep.start takes 2 arguments, 0 given"],
		["getTrophy", [], "GDLaurelkeep.getTrophy takes 1 argument, 0 given"],
		["getTrophyStat", [], "GDLaurelkeep.getTrophyStat takes 1 argument, 0 given"],
		["setGameFromFile", ["empty.txt"], "GDLaurelkeep.setGameFromFile takes 2 arguments, 1 given"],
		["setTrophy", [], "GDLaurelkeep.setTrophy takes 1 argument, 0 given"],
		["setTrophyStat", ["first-steps"], "GDLaurelkeep.setTrophyStat takes 2 arguments, 1 given"],
	]
	for row in rows:
		expect_errors(1, row[2])
		var got = obj.callv(row[0], row[1])
		end_expect()
		check_eq("%s with %d argument(s) answers nil" % [row[0], row[1].size()], got, null)
	expect_errors(1, "GDLaurelkeep.getTrophy takes 1 argument, 0 given")
	var got = obj.call("getTrophy")
	end_expect()
	check_eq("call(\"getTrophy\") answers nil", got, null)

	check_eq("setTrophyStat without a progress set nothing", obj.getTrophyStat("first-steps"), 0)
	obj.setTrophy("first-steps")
	check_eq("setGameFromFile with one argument kept the game", obj.getTrophy("first-steps"), true)


# Arguments past a method's own are not read.
func check_extra():
	check_eq("setTrophyStat with two extra arguments", obj.callv("setTrophyStat", ["extra-args", 2, "extra", 7]), null)
	check_eq("setTrophyStat with two extra arguments: the progress", obj.getTrophyStat("extra-args"), 2)
	check_eq("getTrophyStat with an extra argument", obj.callv("getTrophyStat", ["extra-args", "extra"]), 2)
	check_eq("getTrophy with an extra argument", obj.callv("getTrophy", ["first-steps", false]), true)
	check_eq("start with an extra argument", obj.callv("start", [true, "", "extra"]), true)


# Each argument converts the engine's way: an int for a name is its text.
func check_types():
	obj.setTrophy(42)
	check_eq("setTrophy(42) unlocks the trophy \"42\"", obj.getTrophy("42"), true)
	check_eq("getTrophy(42) reads it", obj.getTrophy(42), true)
	check_eq("getTrophyStat(42) reads it", obj.getTrophyStat(42), 1)
	obj.setTrophyStat("by-string", "3")
	check_eq("a progress given as the text \"3\"", obj.getTrophyStat("by-string"), 3)
	obj.setTrophyStat("by-string", 1.9)
	check_eq("a progress given as 1.9", obj.getTrophyStat("by-string"), 1)
