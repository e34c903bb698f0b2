/*
 * Holds the table of commands and builds the help texts from it. Commands returns one table that
 * the others share: FindCommand looks a name up in it, OverviewHelp lists names and summaries, and
 * CommandHelp prints one entry in full. Each entry pairs its texts with the function for the
 * command, so adding an entry makes a command both findable and listed. Nothing here parses
 * arguments or runs a command.
 */
#include "host/cli/commands.h"

namespace cli {

// Builds the table on the first call and gives out the same one from then on. As it is static and
// const, its entries stay where they are, so pointers to them hold until the program ends.
const std::vector<Command>& Commands() {
    // An entry gives, in order, the name, synopsis, one-line summary, details and function. The
    // synopsis leaves out the command name, which CommandHelp puts in front, and the details end
    // in a newline because CommandHelp adds none. Option names and defaults in the details, such
    // as flic-demo, are plain text to be kept in step with the commands by hand. The order here is
    // the order of the list in OverviewHelp.
    static const std::vector<Command> commands = {
        {"info", "FILE... [--json]", "describe FLIC animations",
         "Prints the kind (FLI or FLC), size, frame count, delay per frame, bits per\n"
         "pixel and postage stamp of each file. --json prints the same as a JSON array\n"
         "of objects with the keys file, kind, width, height, frames, delay_ms,\n"
         "bits_per_pixel and stamp ({\"width\", \"height\"}, null or \"unknown\"), or file\n"
         "and error for a file that could not be described. The stamp is unknown for\n"
         "files that cannot be opened for writing, which reading it needs.\n"
         "\n"
         "examples:\n"
         "  flic info intro.flc\n"
         "  flic info --json *.flc *.fli\n",
         RunInfo},
        {"extract", "FILE [-o PATTERN] [--pages LIST]", "write pages as palette PNG files",
         "Writes every page, or the pages listed, as 8-bit PNG files that keep the\n"
         "page's palette. PATTERN holds one %d or %04d for the page number and\n"
         "defaults to FILE without its extension followed by -%04d.png.\n"
         "\n"
         "examples:\n"
         "  flic extract intro.flc                      # intro-0001.png, intro-0002.png, ...\n"
         "  flic extract intro.flc -o frames/%03d.png --pages 1-10,15\n",
         RunExtract},
        {"create", "OUT.flc IMAGE... [--stamp] [--delay MS]", "make an animation from images",
         "Makes a new FLC animation: the first image is page 1, every further one is\n"
         "appended. Images are PNG (palette or truecolour) or GIF (every frame of an\n"
         "animated GIF, as a viewer shows it). Truecolour pictures with more than 256\n"
         "colours are reduced to 256 with dithering. Images of another size than the\n"
         "first are scaled to it. --stamp stores a postage stamp made from the first\n"
         "image; --delay sets the delay per frame in milliseconds (by default the first\n"
         "GIF frame's delay, or 0).\n"
         "\n"
         "examples:\n"
         "  flic create walk.flc walk-*.png --delay 80 --stamp\n"
         "  flic create mix.flc title.png clip.gif\n",
         RunCreate},
        {"append", "FILE IMAGE [--stamp]", "add pages at the end",
         "Adds the image (every frame of a GIF) as new last pages of an FLC file.\n"
         "\n"
         "example:\n"
         "  flic append walk.flc last.png\n",
         RunAppend},
        {"insert", "FILE IMAGE --page N [--stamp]", "add pages in front of page N",
         "Puts the image (every frame of a GIF) in front of page N, which moves on;\n"
         "N may be one past the last page. A new page 1 takes the postage stamp with\n"
         "it: --stamp makes a new one from the image, otherwise the file has none.\n"
         "\n"
         "examples:\n"
         "  flic insert walk.flc extra.png --page 3\n"
         "  flic insert walk.flc title.png --page 1 --stamp\n",
         RunInsert},
        {"replace", "FILE IMAGE --page N [--stamp]", "store an image in place of page N",
         "Stores the image in place of page N; the number of pages stays. Replacing\n"
         "page 1 replaces the postage stamp too: --stamp makes a new one from the\n"
         "image, otherwise the file has none.\n"
         "\n"
         "example:\n"
         "  flic replace walk.flc fixed.png --page 12\n",
         RunReplace},
        {"delete", "FILE --page N", "remove page N",
         "Removes page N. Removing page 1 removes the postage stamp with it.\n"
         "\n"
         "example:\n"
         "  flic delete walk.flc --page 4\n",
         RunDelete},
        {"stamp", "FILE [-o OUT.png]", "write the postage stamp as PNG",
         "Writes the postage stamp of the file as a PNG with its 216-colour palette\n"
         "(OUT.png defaults to FILE without its extension followed by -stamp.png).\n"
         "\n"
         "example:\n"
         "  flic stamp walk.flc -o walk-stamp.png\n",
         RunStamp},
        {"to-gif", "FILE OUT.gif", "convert an animation to an animated GIF",
         "Writes every page as a frame of a GIF that loops for ever, with the file's\n"
         "delay per frame; a page whose palette differs from the first page's carries\n"
         "a colour table of its own.\n"
         "\n"
         "example:\n"
         "  flic to-gif intro.fli intro.gif\n",
         RunToGif},
        {"from-gif", "IN.gif OUT.flc [--stamp] [--delay MS]", "convert an animated GIF",
         "Makes an FLC animation of every frame of the GIF, as a viewer shows them,\n"
         "with the first frame's delay unless --delay says otherwise.\n"
         "\n"
         "example:\n"
         "  flic from-gif spinner.gif spinner.flc --stamp\n",
         RunFromGif},
        {"demo", "[DIR]", "draw, write, edit and check an example animation",
         "Draws a 32-frame animation in memory, writes it as an FLC file with a\n"
         "postage stamp, inserts, replaces and deletes a page, reads every page back\n"
         "and checks it, and writes the pages as PNG files and the animation as GIF\n"
         "into DIR (flic-demo by default).\n"
         "\n"
         "example:\n"
         "  flic demo /tmp/flic-demo\n",
         RunDemo},
    };
    return commands;
}

// Matches the whole name, case included, so "to-gif" is found and "To-gif" or "to" is not. An
// unknown or empty name gives null, which the caller has to test. The result points into the
// shared table and must not be freed.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : Commands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

std::string OverviewHelp() {
    std::string text =
        "usage: flic COMMAND ARGUMENTS...\n"
        "\n"
        "Reads, writes and edits FLIC animations (FLI and FLC) through the FLIC\n"
        "filter module.\n"
        "\n"
        "commands:\n";
    for (const Command& command : Commands()) {
        std::string name = command.name;
        // Pads the name to 10 columns so that the summaries line up: "info" gets 6 spaces and
        // "from-gif" 2. A name of 11 letters or more would make the unsigned difference wrap to a
        // huge count and the string constructor throw; one of exactly 10 would touch its summary.
        text += "  " + name + std::string(10 - name.size(), ' ') + command.summary + "\n";
    }
    // The list above follows the table, but these examples are fixed text: renaming a command
    // means changing them here too.
    text +=
        "\n"
        "flic COMMAND --help tells more about one command; flic --version prints the\n"
        "version.\n"
        "\n"
        "examples:\n"
        "  flic info intro.flc\n"
        "  flic create walk.flc walk-*.png --delay 80 --stamp\n"
        "  flic to-gif walk.flc walk.gif\n";
    return text;
}

std::string CommandHelp(const Command& command) {
    // Starting from a std::string makes each + join text. For delete the first line reads "usage:
    // flic delete FILE --page N", and a blank line parts it from the details.
    return std::string("usage: flic ") + command.name + " " + command.synopsis + "\n\n" +
           command.details;
}

}  // namespace cli
