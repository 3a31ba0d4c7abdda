// Times whole commands in interleaved rounds: every round runs each command
// once, as a process of its own, in an order shuffled anew each round. Drift
// in the machine's speed then falls on all commands of a round alike, and a
// ratio taken within each round keeps only what the commands themselves
// differ by.
//
//   romtell_bench [--rounds N] [--warmup N] [--seed S] COMMANDS [A/B ...]
//
// COMMANDS is a file with one command a line: its name, then its words,
// separated by tabs. Each A/B asks for the ratio of A's time to B's, taken
// round by round. Output, tab-separated, times in milliseconds:
//
//   time   NAME  median  p10  p90
//   ratio  A/B   median  p10  p90
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Command {
	std::string name;
	std::vector<std::string> words;
	std::vector<double> ms; // one per measured round
};

[[noreturn]] void fail(const std::string &why)
{
	std::fprintf(stderr, "romtell_bench: %s\n", why.c_str());
	std::exit(2);
}

std::vector<Command> readCommands(const char *path)
{
	std::FILE *f = std::fopen(path, "r");
	if (f == nullptr)
		fail(std::string("cannot open ") + path);
	std::vector<Command> commands;
	std::string line;
	for (int c = std::fgetc(f);; c = std::fgetc(f)) {
		if (c != '\n' && c != EOF) {
			line += static_cast<char>(c);
			continue;
		}
		if (!line.empty()) {
			Command cmd;
			std::size_t start = 0;
			for (;;) {
				const std::size_t tab = line.find('\t', start);
				const std::string word = line.substr(start, tab - start);
				if (cmd.name.empty())
					cmd.name = word;
				else
					cmd.words.push_back(word);
				if (tab == std::string::npos)
					break;
				start = tab + 1;
			}
			if (cmd.words.empty())
				fail("no words for " + cmd.name);
			commands.push_back(cmd);
		}
		line.clear();
		if (c == EOF)
			break;
	}
	std::fclose(f);
	return commands;
}

// Wall-clock milliseconds from the spawn to the end of the wait, with both
// standard output and standard error sent to /dev/null.
double timeOnce(const Command &cmd)
{
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
	std::vector<char *> argv;
	for (const auto &w : cmd.words)
		argv.push_back(const_cast<char *>(w.c_str()));
	argv.push_back(nullptr);

	const auto start = std::chrono::steady_clock::now();
	pid_t pid = 0;
	const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	if (rc != 0)
		fail("cannot start " + cmd.words[0] + ": " + std::strerror(rc));
	int status = 0;
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR)
			fail("cannot wait for " + cmd.words[0] + ": " + std::strerror(errno));
	}
	const auto end = std::chrono::steady_clock::now();
	if (WIFSIGNALED(status))
		fail(cmd.name + " was killed by signal " + std::to_string(WTERMSIG(status)));
	return std::chrono::duration<double, std::milli>(end - start).count();
}

// The value below which a fraction q of the sorted values lie (nearest rank).
double quantile(std::vector<double> v, double q)
{
	std::sort(v.begin(), v.end());
	const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
	return v[i];
}

void report(const char *kind, const std::string &name, const std::vector<double> &v)
{
	std::printf("%s\t%s\t%.4f\t%.4f\t%.4f\n", kind, name.c_str(), quantile(v, 0.5),
		    quantile(v, 0.1), quantile(v, 0.9));
}

} // namespace

int main(int argc, char *argv[])
{
	long rounds = 1000;
	long warmup = 50;
	unsigned long seed = 1;
	const char *commandFile = nullptr;
	std::vector<std::string> ratios;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if ((arg == "--rounds" || arg == "--warmup" || arg == "--seed") && i + 1 < argc) {
			const long value = std::strtol(argv[++i], nullptr, 10);
			if (arg == "--rounds")
				rounds = value;
			else if (arg == "--warmup")
				warmup = value;
			else
				seed = static_cast<unsigned long>(value);
		} else if (commandFile == nullptr) {
			commandFile = argv[i];
		} else {
			ratios.push_back(arg);
		}
	}
	if (commandFile == nullptr || rounds < 1 || warmup < 0)
		fail("usage: romtell_bench [--rounds N] [--warmup N] [--seed S] COMMANDS [A/B "
		     "...]");

	std::vector<Command> commands = readCommands(commandFile);
	std::map<std::string, std::size_t> index;
	for (std::size_t i = 0; i < commands.size(); ++i)
		index[commands[i].name] = i;

	std::mt19937 shuffler(static_cast<std::mt19937::result_type>(seed));
	std::vector<std::size_t> order(commands.size());
	for (std::size_t i = 0; i < order.size(); ++i)
		order[i] = i;
	for (long round = 0; round < warmup + rounds; ++round) {
		std::shuffle(order.begin(), order.end(), shuffler);
		for (const std::size_t i : order) {
			const double ms = timeOnce(commands[i]);
			if (round >= warmup)
				commands[i].ms.push_back(ms);
		}
	}

	for (const auto &cmd : commands)
		report("time", cmd.name, cmd.ms);
	for (const auto &r : ratios) {
		const std::size_t slash = r.find('/');
		const auto a = index.find(r.substr(0, slash));
		const auto b = index.find(slash == std::string::npos ? "" : r.substr(slash + 1));
		if (a == index.end() || b == index.end())
			fail("no such commands for the ratio " + r);
		std::vector<double> perRound;
		for (std::size_t k = 0; k < commands[a->second].ms.size(); ++k)
			perRound.push_back(commands[a->second].ms[k] / commands[b->second].ms[k]);
		report("ratio", r, perRound);
	}
	return 0;
}
