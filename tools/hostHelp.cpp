/*
 * Holds the help as fixed text and joins it on request. FullHelp strings together the head, the
 * part of each command, the option list that OptionsHelp builds from its own table, and the tail
 * with the exit codes; CommandHelp picks one part out of the same command table, so both show
 * identical words for a command. Apart from the option list nothing here is derived from code:
 * defaults, exit codes and command arguments are typed in and have to be edited together with the
 * code they describe. No state changes, so the functions can be called in any order.
 */
#include "tools/hostHelp.h"

#include <cstring>

#include "tools/hostOptions.h"

namespace host {

namespace {

// A raw string: line breaks and quotes print as they stand, a backslash would print as a
// backslash, and a closing parenthesis directly followed by a double quote would end the literal
// early. The text begins right after the opening parenthesis, so the output does not start with an
// empty line. It ends with a line break, and FullHelp adds another before "Commands:", which makes
// the empty line between them.
const char kHead[] =
    R"(Usage: xelo-host [OPTIONS] COMMAND [ARGS] [COMMAND [ARGS] ...]
       xelo-host [OPTIONS] --script FILE      (FILE "-": standard input)
       xelo-host [OPTIONS] ports [--probe] [PORT ...]
       xelo-host [OPTIONS] preview DOC [PREVIEW OPTIONS]
       xelo-host help [COMMAND] | --help | --version

A command-line host for the XeloViki fiscal register driver. It loads the
driver library by path and calls its functions with XML documents, as a
point-of-sale host does; the driver's dialogs appear at the terminal.

Runs the commands in order on one driver instance. The instance is created
(init) before the first command that needs it and released (done) at the end.
A document argument is a file name or the XML text itself; fiscal, unfiscal
and program also take the JSON form of their document (a file ending in
.json, or text starting with '{'), mapped to XML first. "ports" and
"preview" stand alone: they take no other commands in the same run.
)";

// One command's entry. It holds only text and no pointer to a function, so adding a row documents
// a command but does not make it run, and removing one only takes it out of the help.
struct THelp {
  // The key CommandHelp compares with. It is not printed itself: the name the reader sees is typed
  // again at the start of Text, so renaming a command means changing both.
  const char* Name;
  // The finished part, indentation included. It has to end with a line break, since FullHelp puts
  // nothing between parts and the next command would otherwise continue on the last line. It must
  // not be empty either, because CommandHelp uses an empty text to say that there is no such
  // command.
  const char* Text;
};

// Row order is the order in the full help. Descriptions start after 26 characters, the same column
// OptionsHelp uses for options, so the two lists line up: "init" is 2 blanks, 4 letters and 20
// blanks. A synopsis too long for that, as for "ports" and "preview", takes lines of its own and
// the description starts below. Options repeated inside a part, such as --sim under "preview", do
// not follow the option table and need their own edit.
const THelp kCommands[] = {
    {"init", R"(  init                    Starts the driver instance (XeloInitXML) with the parameters of
                          --params, --port, --baud and --log-dir, and shows the XML the
                          driver returns (its name, version and parameters) and where
                          its log went. Run before the first command that needs it
                          when not named. No arguments.
                          Example: xelo-host --port /tmp/ttyREG init
)"},
    {"init-plain", R"(  init-plain              Starts the driver instance as init does, with XeloInit: no
                          XML is returned or shown. No arguments.
                          Example: xelo-host --port /tmp/ttyREG init-plain status
)"},
    {"started", R"(  started                 Tells the driver the host has started (XeloStarted); the
                          driver may show its warnings about documents not yet sent to
                          the OFD now. No arguments.
                          Example: xelo-host --port /tmp/ttyREG started
)"},
    {"status", R"(  status [MASK]           Asks the register for its status (XeloGetStatus) and shows the
                          record as a table: shift, document and receipt numbers, sums,
                          drawer, FN and OFD state. MASK chooses the fields (a number,
                          default 0x7FF3E: all). A field the driver filled with its
                          default is marked "set default value".
                          Example: xelo-host --port /tmp/ttyREG status 0x2000
)"},
    {"fiscal", R"(  fiscal DOC              Prints a fiscal document (XeloFiscalDocument): a receipt, a
                          return, a correction, cash in or out, an X or Z report, a
                          shift opening. DOC is a file or the XML text. Shows the
                          FilledFields the driver set, the status fields and the reply.
                          Example: xelo-host --port /tmp/ttyREG fiscal examples/sale.xml
)"},
    {"unfiscal", R"(  unfiscal DOC [FLAGS]    Prints a non-fiscal document (XeloUnfiscalPrint): text lines,
                          barcodes, QR codes, pauses, drawer pulses. DOC is a file or
                          the XML text. FLAGS is a number the driver only writes to its
                          log (default 0); it changes nothing printed.
                          Example: xelo-host --port /tmp/ttyREG unfiscal examples/unfiscal.xml
)"},
    {"display", R"(  display DOC [FLAGS]     Shows a non-fiscal document on the customer display
                          (XeloCustomerDisplay). DOC is a file or the XML text; FLAGS
                          a number the driver only logs (default 0).
                          Example: xelo-host --port /tmp/ttyREG display examples/unfiscal.xml
)"},
    {"program", R"(  program DOC             Sends a programming document (XeloProgram): the register's
                          settings, header lines, tax names. DOC is a file or the XML
                          text.
                          Example: xelo-host --port /tmp/ttyREG program examples/program.xml
)"},
    {"drawer", R"(  drawer [N]              Opens a cash drawer (XeloOpenDrawer): N is the drawer's
                          number, default 1.
                          Example: xelo-host --port /tmp/ttyREG drawer 1
)"},
    {"zreport", R"(  zreport [OUTFILE]       Reads the data of the last Z report (XeloGetZReportData) and
                          shows its size; saves it to OUTFILE when given.
                          Example: xelo-host --port /tmp/ttyREG zreport /tmp/z.bin
)"},
    {"menu", R"(  menu DOC                Runs a menu operation of the driver (XeloMenuOperation), as a
                          host's service menu does, and shows the answer document. DOC
                          is a file or the XML text.
                          Example: xelo-host --port /tmp/ttyREG menu examples/menu.xml
)"},
    {"options", R"(  options                 Shows the driver's option mask (XeloGetOptions) in hexadecimal
                          with the name of each option set, the driver's name and its
                          version. No arguments.
                          Example: xelo-host --port /tmp/ttyREG options
)"},
    {"last-error", R"(  last-error              Shows the code, name and message of the instance's last call
                          (XeloGetLastLogicError). No arguments.
                          Example: xelo-host --port /tmp/ttyREG --keep-going fiscal '<FiscalDocument DocType="Nonsense"/>' last-error
)"},
    {"max-protocol", R"(  max-protocol            Shows the highest protocol version the driver supports
                          (XeloMaxProtocolSupported). No arguments.
                          Example: xelo-host --port /tmp/ttyREG max-protocol
)"},
    {"done", R"(  done                    Releases the driver instance (XeloDone); the host does it at
                          the end by itself. No arguments.
                          Example: xelo-host --port /tmp/ttyREG status done
)"},
    {"echo", R"(  echo TEXT               Prints TEXT, for scripts that say what they do between
                          commands.
                          Example: xelo-host --port /tmp/ttyREG echo "the X report" fiscal examples/report_x.xml
)"},
    {"ports", R"(  ports [--probe] [--probe-timeout MS] [--speeds LIST] [PORT ...]
                          Lists the serial devices a register can be on: the links in
                          /dev/serial/by-id with the device each leads to, and the
                          ttyACM*, ttyUSB* and ttyS* devices that exist, each with its
                          permissions, owner and group and whether you may open it
                          (and if not, why: usually the group dialout).
                          --probe asks every USB and ACM device, and every PORT named,
                          whether a register of this family answers: at each speed of
                          the family (115200, 57600, 38400, 19200, 9600, 4800, 2400),
                          fastest first, through the driver. A speed at which nothing
                          answers within the time-out (--probe-timeout, default 1500
                          ms) is given up; a register that answers is identified and
                          shown with its speed, model, serial number and FN number.
                          Nothing is sent to a PORT that is not a terminal (a file, a
                          pipe, /dev/null); it is reported as skipped. --speeds tries
                          only the speeds given (comma-separated).
                          The device folder is /dev, or the one --dev-root or the
                          environment variable XELO_DEV_ROOT names.
                          Exit code 0 when a register answered (or without --probe),
                          123 when none did.
                          Example: xelo-host ports --probe
)"},
    {"preview", R"(  preview DOC [--ffd 1.05|1.1|1.2] [--sno BITS] [--shift open|closed]
          [--cash HUNDREDTHS] [--model CODE] [--firmware ID] [--sim PATH]
                          A dry run: starts a private register simulator configured by
                          these options (FFD version of its FN, taxation systems it was
                          registered for, shift, cash, model, firmware; the
                          simulator's defaults otherwise), runs DOC through the driver
                          against it (a fiscal document with "fiscal", an unfiscal one
                          with "unfiscal"), prints the tape the register printed, the
                          result the host would get and, for a payment larger than
                          the total, the change; then stops the simulator. It never
                          opens a real register: --port, --baud and --params are
                          refused. The simulator is xelo-sim beside this program
                          unless --sim names it. The driver's log is kept (and named)
                          only when the register would refuse DOC, or when --log-dir
                          names a folder.
                          Example: xelo-host preview examples/sale.xml --sno 3
)"},
    {"help", R"(  help [COMMAND]          Shows the whole help or, with COMMAND, the part of that
                          command: what it does, its arguments and an example.
                          Example: xelo-host help unfiscal
)"},
};

// After the options, which come from their own table.
const char kTail[] =
    R"(
Exit code: the result code of the first failing command (0 when all are Ok);
codes 301..304 exit as 31..34, other codes above 255 or below 0 as 99. The host's own
errors: 120 usage, 121 the library cannot be loaded, 122 a file cannot be read
or written, 123 "ports --probe" found no register, 124 the simulator for
"preview" cannot be started.
)";

}  // namespace

// Builds the text anew on each call by appending to a copy of the head. Commands come from
// kCommands and options from the option table, so a new row in either appears here without a
// change to this function.
std::string FullHelp() {
  std::string text = kHead;
  // The leading line break makes the empty line after the head; the one at the end puts the first
  // command on its own line.
  text += "\nCommands:\n";
  // Appended without a separator: each part brings its own indentation and final line break.
  for (const THelp& h : kCommands) text += h.Text;
  // OptionsHelp ends its last row with a line break and kTail starts with one, which leaves one
  // empty line before the exit codes. The numbers in that tail repeat ExitCodeFor and the kExit
  // constants by hand: 301..304 as 31..34, 99 for other codes, 120..124 for the host's own errors.
  return text + "\nOptions:\n" + OptionsHelp() + kTail;
}

// Walks the table from the top and returns a copy of the first part whose name matches. There is
// no error report here; the caller has to test for an empty result and say that the command is
// unknown.
std::string CommandHelp(const std::string& command) {
  // Compares the whole name, with case: "init" does not match "init-plain", "Status" finds
  // nothing, and neither does an empty word.
  for (const THelp& h : kCommands)
    if (command == h.Name) return h.Text;
  return {};
}

}  // namespace host
