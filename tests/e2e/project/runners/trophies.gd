extends "res://runners/runner.gd"
# The whole road with the stand-in trophy library: start, games read from res:// through the
# file callbacks, and trophy reads and writes.

var Laurelkeep


func run():
	Laurelkeep = load(GDNS)
	check("the NativeScript loads", Laurelkeep != null)
	if Laurelkeep == null:
		return false
	check_before_start()
	var savedir = check_start()
	check_road(savedir)
	check_game_files()
	return true


# Nothing orders the calls: before start and before any game they reach the library with
# game id -1 and find nothing.
func check_before_start():
	var obj = Laurelkeep.new()
	check_eq("getTrophy before any game", obj.getTrophy("first-steps"), false)
	check_eq("getTrophyStat before any game", obj.getTrophyStat("collector"), 0)
	check_eq("setTrophy before any game", obj.setTrophy("first-steps"), null)
	check_eq("setTrophyStat before any game", obj.setTrophyStat("collector", 3), null)
	# Without start the library has no file callbacks, so it loads no game.
	check_eq("setGameFromFile before start", obj.setGameFromFile("laurels.txt", GAMES), null)
	obj.setTrophy("first-steps")
	check_eq("no game is set before start", obj.getTrophy("first-steps"), false)


func check_start():
	var base = OS.get_user_data_dir()
	var savedir = make_save_dir("e2e-saves")
	var accents = make_save_dir("sauvegardes-été")
	check_eq("make user://engine-path", Directory.new().make_dir_recursive("user://engine-path"), OK)
	var obj = Laurelkeep.new()
	var cases = [
		# server, save directory, answer
		[false, base + "/no-such-dir", false],
		# Engine paths reach the library untranslated, and are no directory of the system.
		[false, "user://engine-path", false],
		# A server keeps its trophies in memory and does not look at the directory.
		[true, base + "/no-such-dir", true],
		[true, "", true],
		[false, "", true],
		[false, accents, true],
		[false, savedir + "/", true],
		# Last, so that the games loaded below save here.
		[false, savedir, true],
	]
	for c in cases:
		check_eq("start(%s, \"%s\")" % [c[0], c[1]], obj.start(c[0], c[1]), c[2])
	return savedir


func check_road(savedir):
	var a = Laurelkeep.new()
	# A data directory without "/": the library puts one between.
	a.setGameFromFile("laurels.txt", "res://games")
	check_eq("first-steps is locked at first", a.getTrophy("first-steps"), false)
	check_eq("first-steps has no progress at first", a.getTrophyStat("first-steps"), 0)
	a.setTrophy("first-steps")
	check_eq("setTrophy unlocks first-steps", a.getTrophy("first-steps"), true)
	check_eq("an unlocked trophy without a goal has progress 1", a.getTrophyStat("first-steps"), 1)

	var rows = [
		# trophy, progress set, progress read, unlocked
		["collector", 3, 3, false],
		["collector", -4, 0, false],
		["collector", 4, 4, false],
		["collector", 99, 5, true],
		["médaille-d'or", 3, 3, true],
	]
	for row in rows:
		a.setTrophyStat(row[0], row[1])
		var label = "setTrophyStat(\"%s\", %d)" % [row[0], row[1]]
		check_eq(label + ": progress", a.getTrophyStat(row[0]), row[2])
		check_eq(label + ": unlocked", a.getTrophy(row[0]), row[3])
	check_eq("getTrophy of a trophy the game lacks", a.getTrophy("no-such-trophy"), false)
	check_eq("getTrophyStat of a trophy the game lacks", a.getTrophyStat("no-such-trophy"), 0)

	# Another object, the same game file named with its directory: the same game.
	var b = Laurelkeep.new()
	check_eq("a new object has no game", b.getTrophy("first-steps"), false)
	b.setGameFromFile("res://games/laurels.txt", "")
	check_eq("the same game for a second object", b.getTrophy("first-steps"), true)
	check_eq("the same progress for a second object", b.getTrophyStat("collector"), 5)

	check("the save is written in the save directory", File.new().file_exists(savedir + "/e2e-laurels.trophies"))


func check_game_files():
	var c = Laurelkeep.new()
	c.setGameFromFile("trophées-é.txt", GAMES)
	check_eq("a game from a file named outside ASCII: at first", c.getTrophyStat("étoile"), 0)
	c.setTrophyStat("étoile", 1)
	check_eq("a game from a file named outside ASCII: progress", c.getTrophyStat("étoile"), 1)
	check_eq("a game from a file named outside ASCII: locked", c.getTrophy("étoile"), false)
	check_eq("its trophies are its own", c.getTrophy("first-steps"), false)

	# A file that gives no game leaves the object with no game, whatever it had.
	var rows = [
		# game file, engine errors it causes
		["empty.txt", 0],
		["absent.txt", "1+"],
	]
	for row in rows:
		var d = Laurelkeep.new()
		d.setGameFromFile("laurels.txt", GAMES)
		check_eq(row[0] + ": the object had a game", d.getTrophy("first-steps"), true)
		if row[1]:
			expect_errors(row[1], "File must be opened before use.")
		d.setGameFromFile(row[0], GAMES)
		if row[1]:
			end_expect()
		check_eq(row[0] + ": no game afterwards", d.getTrophy("first-steps"), false)
		check_eq(row[0] + ": no progress afterwards", d.getTrophyStat("collector"), 0)
