extends SceneTree
# The frame of every runner: a runner extends this script and defines run(), which makes its
# checks and returns true at its end. The exit code says failure until every check has run
# and passed, so a crash, a script error that cuts run() short, or a failed check can't pass.
# The last line is "N passed, M failed"; run-godot judges the output.

const GDNS = "res://addons/laurelkeep/laurelkeep.gdns"
const GAMES = "res://games/"

var passed = 0
var failed = 0


func _init():
	OS.exit_code = 1
	var finished = run()
	print("%d passed, %d failed" % [passed, failed])
	if finished == true and failed == 0 and passed > 0:
		OS.exit_code = 0
	quit()


func run():
	return false


func check(name, ok, detail = ""):
	if ok:
		passed += 1
	else:
		failed += 1
		print("FAIL: %s%s" % [name, detail])


# Equal in type and value: a bool result is not an int, nor nil a 0.
func check_eq(name, got, want):
	var same = typeof(got) == typeof(want) and got == want
	check(name, same, ": got %s (type %d), want %s (type %d)" % [got, typeof(got), want, typeof(want)])


# run-godot lets exactly these engine errors through, printed between this and end_expect().
# count is a number, or a string such as "1+" for at least that many.
func expect_errors(count, text):
	print("EXPECT-ERROR %s %s" % [count, text])


func end_expect():
	print("EXPECT-END")


# The save directory under the user data directory, which exists once this returns: the
# trophy library creates nothing. An operating-system path, not user://.
func make_save_dir(name):
	var dir = OS.get_user_data_dir() + "/" + name
	check_eq("make the directory " + dir, Directory.new().make_dir_recursive(dir), OK)
	return dir
