/*
 * Turns the text of an input script into a list of InputStep values, one per line that is neither
 * blank nor a comment, and stops at the first bad line. Each line is split into
 * whitespace-separated words, a leading "screen" is stripped, the step name is looked up in a
 * table giving its kind and allowed number of arguments, and a switch on the kind converts and
 * checks the arguments. Only the "type" step rereads the raw line, so its text keeps its inner
 * spacing.
 */
#include "tools/display/InputScript.h"

#include <charconv>
#include <sstream>

namespace qw::display {

namespace {

// The whole word must be a decimal integer: from_chars has to succeed and consume every character,
// so "12px", "+3" and an empty word fail, as does a value outside int's range; "-5" passes.
bool integer(std::string const& word, int& out)
{
    auto const* end = word.data() + word.size();
    auto const [ptr, ec] = std::from_chars(word.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// Stream extraction splits on any run of spaces or tabs, so repeated blanks never produce empty
// words.
std::vector<std::string> words(std::string const& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The text after the first `skip` words, with the one space that follows them.
std::string restAfterWords(std::string const& line, int skip)
{
    // Each round skips the blanks before a word and then the word itself, leaving at on the blank
    // after it; leading indentation is therefore skipped too.
    size_t at = 0;
    for (int i = 0; i < skip; ++i)
    {
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        // Fewer than skip words on the line, or nothing after the last of them, gives empty text.
        if (at == std::string::npos)
            return {};
    }
    // Only the one separator is dropped: "type  a b" with skip 1 gives " a b".
    return line.substr(at + 1);
}

struct Grammar
{
    char const* name;
    InputStep::Kind kind;
    size_t minimum; // numbers of arguments
    size_t maximum;
};

// Counts exclude the step name; the limit of 1000 for "type" only bounds the word count, since its
// text is taken from the raw line.
Grammar const grammar[] = {
    { "wait", InputStep::Kind::wait, 1, 1 },   { "move", InputStep::Kind::move, 2, 2 },
    { "down", InputStep::Kind::down, 0, 1 },   { "up", InputStep::Kind::up, 0, 1 },
    { "drag", InputStep::Kind::drag, 4, 5 },   { "wheel", InputStep::Kind::wheel, 1, 1 },
    { "key", InputStep::Kind::key, 1, 2 },     { "type", InputStep::Kind::type, 1, 1000 },
    { "shot", InputStep::Kind::shot, 1, 1 },   { "close", InputStep::Kind::close, 0, 0 },
    { "open", InputStep::Kind::open, 0, 0 },   { "dump", InputStep::Kind::dump, 0, 0 },
};

}

std::optional<std::vector<InputStep>> parseInputScript(std::string const& text, std::string& error)
{
    std::vector<InputStep> steps;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);)
    {
        ++number;
        // Drops the carriage return left by CRLF line endings.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto w = words(line);
        // A line is a comment only when its first word starts with '#'; a trailing "# note" after
        // a step is counted as arguments and usually fails the count check.
        if (w.empty() || w[0][0] == '#')
            continue;
        // Sets the message and yields nullopt, which the caller returns as the whole result.
        auto bad = [&](std::string const& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };

        InputStep step;
        step.line = number;
        // Words to skip before the text of a "type" step: the step name, plus "screen" when
        // present.
        int skipped = 1;
        if (w[0] == "screen")
        {
            step.screen = true;
            w.erase(w.begin());
            ++skipped;
            if (w.empty())
                return bad("screen needs a step");
        }
        Grammar const* g = nullptr;
        for (auto const& candidate : grammar)
            if (w[0] == candidate.name)
                g = &candidate;
        if (g == nullptr)
            return bad("unknown step \"" + w[0] + "\"");
        std::vector<std::string> const args(w.begin() + 1, w.end());
        // Counts are checked before conversion, so each case below may index the arguments it
        // requires.
        if (args.size() < g->minimum || args.size() > g->maximum)
            return bad("wrong number of arguments to " + w[0]);
        step.kind = g->kind;

        // Converts arguments in order into the targets; missing optional arguments leave later
        // targets at their defaults (a drag without STEPS keeps 10, a down without a button keeps
        // 1).
        auto numbers = [&](std::initializer_list<int*> targets) {
            size_t i = 0;
            for (auto* t : targets)
            {
                if (i >= args.size())
                    break;
                if (!integer(args[i++], *t))
                    return false;
            }
            return true;
        };
        switch (step.kind)
        {
        case InputStep::Kind::wait:
            // A negative wait is refused.
            if (!numbers({ &step.amount }) || step.amount < 0)
                return bad("wait needs milliseconds");
            break;
        case InputStep::Kind::move:
            if (!numbers({ &step.x, &step.y }))
                return bad("move needs X Y");
            break;
        case InputStep::Kind::down:
        case InputStep::Kind::up:
            // Button numbers are held to 1 through 9.
            if (!numbers({ &step.button }) || step.button < 1 || step.button > 9)
                return bad("a button is 1 to 9");
            break;
        case InputStep::Kind::drag:
            if (!numbers({ &step.x, &step.y, &step.x2, &step.y2, &step.steps }) || step.steps < 1)
                return bad("drag needs X1 Y1 X2 Y2 and at least one step");
            break;
        case InputStep::Kind::wheel:
            if (!numbers({ &step.amount }))
                return bad("wheel needs a number of clicks");
            break;
        case InputStep::Kind::key:
            // The keysym name is not checked here; it is resolved when the step is played.
            step.text = args[0];
            if (args.size() > 1)
            {
                std::istringstream mods(args[1]);
                // Splits on '+', so "ctrl+shift" gives two modifiers; an empty piece, as in
                // "ctrl++shift", fails as an unknown modifier, and repeats are kept.
                for (std::string m; std::getline(mods, m, '+');)
                {
                    if (m != "shift" && m != "ctrl" && m != "alt")
                        return bad("unknown modifier \"" + m + "\"");
                    step.modifiers.push_back(m);
                }
            }
            break;
        case InputStep::Kind::type:
            // Taken from the raw line so spaces inside the text survive.
            step.text = restAfterWords(line, skipped);
            for (char c : step.text)
                if (c < 0x20 || c > 0x7e)
                    return bad("type takes printable ASCII only");
            break;
        case InputStep::Kind::shot:
            // The file name is passed on unchecked.
            step.text = args[0];
            break;
        case InputStep::Kind::close:
        case InputStep::Kind::open:
        case InputStep::Kind::dump:
            break;
        }
        steps.push_back(step);
    }
    // Text holding only blanks and comments yields an empty list, not an error.
    return steps;
}

}
