extends "res://runners/runner.gd"
# The first of two engine runs under one HOME: records trophies in the save directory, for
# persistence_check.gd to find in the second run.


func run():
	var obj = load(GDNS).new()
	var savedir = make_save_dir("e2e-persistence")
	check_eq("start with the save directory", obj.start(false, savedir), true)
	obj.setGameFromFile("laurels.txt", GAMES)
	check_eq("nothing saved before this run", obj.getTrophy("first-steps"), false)
	check_eq("no progress saved before this run", obj.getTrophyStat("collector"), 0)
	obj.setTrophy("first-steps")
	obj.setTrophyStat("collector", 3)
	obj.setTrophyStat("médaille-d'or", 7)
	check_eq("first-steps unlocked", obj.getTrophy("first-steps"), true)
	check("the save is written", File.new().file_exists(savedir + "/e2e-laurels.trophies"))
	return true
