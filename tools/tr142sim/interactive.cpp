/*
 * Reads commands one line at a time and runs each before reading the next. With readline built in
 * and a terminal, lines come from its prompt with history and completion; otherwise they come from
 * the given stream. Both loops pass the line and its number to the same function, which answers
 * quit and help itself and leaves the rest to the scenario parser and the runner.
 */
#include "interactive.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "help.h"
#include "json.h"
#include "scenario.h"
#include "suite.h"

#ifdef TR142SIM_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

namespace tr142sim {

namespace {

const char *const kFile = "<stdin>";

// False when the line ends the session (`quit` or `exit`).
bool run_line(Runner &runner, const std::string &text, int line, bool json)
{
    // `help [TOPIC]` inside a session answers like `tr142sim help`.
    try {
        const auto words = split_words(text);
        // Only unquoted words count, so a quoted "quit" goes to the parser like any other line.
        if (words.size() == 1 && !words[0].quoted && (words[0].text == "quit" || words[0].text == "exit"))
            return false;
        if (!words.empty() && !words[0].quoted && words[0].text == "help") {
            std::vector<std::string> topic;
            for (std::size_t i = 1; i < words.size(); ++i)
                topic.push_back(words[i].text);
            print_help(std::cerr, topic);
            return true;
        }
    } catch (const ParseError &) {
        // reported below, as the line's parse error
    }
    ParseResult parsed;
    parse_line(text, kFile, line, parsed);
    for (const auto &e : parsed.errors)
        report_diagnostic(e, json, "error", std::cout, std::cerr);
    for (const auto &w : parsed.warnings)
        report_diagnostic(w, json, "warning", std::cout, std::cerr);
    for (const auto &c : parsed.commands)
        runner.run_one(c);
    std::cout.flush();
    return true;
}

#ifdef TR142SIM_HAVE_READLINE
std::vector<std::string> g_matches;

char *next_match(const char *, int state)
{
    // Readline calls this with state 0, 1, 2 and so on until it returns null, and frees each
    // string itself, hence the strdup.
    if (state >= static_cast<int>(g_matches.size()))
        return nullptr;
    return strdup(g_matches[static_cast<std::size_t>(state)].c_str());
}

char **complete(const char *, int, int end)
{
    g_matches = completions(std::string(rl_line_buffer, static_cast<std::size_t>(end)));
    // A path or "FIELD=" goes on without a blank.
    rl_completion_append_character = ' ';
    for (const auto &m : g_matches)
        if (!m.empty() && m.back() == '=')
            rl_completion_append_character = '\0';
    // Keeps readline from falling back to file names when there are no matches.
    rl_attempted_completion_over = 1;
    return rl_completion_matches("", next_match);
}
#endif

} // namespace

int run_interactive(Runner &runner, std::istream &in, bool terminal, bool json)
{
    int line = 0;
#ifdef TR142SIM_HAVE_READLINE
    if (terminal) {
        rl_attempted_completion_function = complete;
        // Only a blank ends a word, so "FIELD=" and dotted paths reach completion whole.
        rl_completer_word_break_characters = const_cast<char *>(" ");
        while (char *l = readline("tr142sim> ")) {
            const std::string text = l;
            std::free(l);
            ++line;
            if (!text.empty())
                add_history(text.c_str());
            if (!run_line(runner, text, line, json))
                break;
        }
        return runner.failures() ? 1 : 0;
    }
#endif
    for (std::string text;;) {
        // The prompt goes to standard error, which keeps standard output for results.
        if (terminal)
            std::cerr << "tr142sim> " << std::flush;
        if (!std::getline(in, text) || !run_line(runner, text, ++line, json))
            break;
    }
    return runner.failures() ? 1 : 0;
}

} // namespace tr142sim
