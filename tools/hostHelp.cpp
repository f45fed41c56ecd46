#include "tools/hostHelp.h"

#include <cstring>

#include "tools/hostOptions.h"

namespace host {

namespace {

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

struct THelp {
  const char* Name;
  const char* Text;
};

const THelp kCommands[] = {
    {"init", R"(  init                    XeloInitXML; shows the returned XML and where the log went
)"},
    {"init-plain", R"(  init-plain              XeloInit, without the returned XML
)"},
    {"started", R"(  started                 XeloStarted; the driver may show its warnings about unsent
                          documents now
)"},
    {"status", R"(  status [MASK]           XeloGetStatus; the record as a table (MASK: default 0x7FF3E,
                          all fields); a field the driver filled with its default is
                          marked "set default value"
)"},
    {"fiscal", R"(  fiscal DOC              XeloFiscalDocument; FilledFields, the fields and the reply XML
)"},
    {"unfiscal", R"(  unfiscal DOC [FLAGS]    XeloUnfiscalPrint
)"},
    {"display", R"(  display DOC [FLAGS]     XeloCustomerDisplay
)"},
    {"program", R"(  program DOC             XeloProgram
)"},
    {"drawer", R"(  drawer [N]              XeloOpenDrawer (drawer N, default 1)
)"},
    {"zreport", R"(  zreport [OUTFILE]       XeloGetZReportData; the data's size, saved to OUTFILE
)"},
    {"menu", R"(  menu DOC                XeloMenuOperation; the answer document
)"},
    {"options", R"(  options                 XeloGetOptions; the option mask and names, driver name, version
)"},
    {"last-error", R"(  last-error              XeloGetLastLogicError
)"},
    {"max-protocol", R"(  max-protocol            XeloMaxProtocolSupported
)"},
    {"done", R"(  done                    XeloDone
)"},
    {"echo", R"(  echo TEXT               prints TEXT (for scripts)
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
                          unless --sim names it.
)"},
    {"help", R"(  help [COMMAND]          this text, or the part of one command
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

std::string FullHelp() {
  std::string text = kHead;
  text += "\nCommands:\n";
  for (const THelp& h : kCommands) text += h.Text;
  return text + "\nOptions:\n" + OptionsHelp() + kTail;
}

std::string CommandHelp(const std::string& command) {
  for (const THelp& h : kCommands)
    if (command == h.Name) return h.Text;
  return {};
}

}  // namespace host
