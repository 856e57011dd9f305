#include "commands.h"

int cmdVersion(const Args&);
int cmdDigest(const Args&);
int cmdFolders(const Args&);
int cmdIni(const Args&);
int cmdB64(const Args&);
int cmdUu(const Args&);
int cmdGz(const Args&);
int cmdDsa(const Args&);
int cmdStamp(const Args&);
int cmdSvc(const Args&);
int cmdPaths(const Args&);
int cmdDrives(const Args&);
int cmdSecret(const Args&);
int cmdExec(const Args&);
int cmdScramble(const Args&);
int cmdVerify(const Args&);
int cmdStore(const Args&);
int cmdAuthdigest(const Args&);

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {L"version", L"version                          print the library version", cmdVersion},
        {L"digest", L"digest md5|sha1|sha256 FILE...   print digests like sha256sum", cmdDigest},
        {L"folders", L"folders                          print every resolved product setting", cmdFolders},
        {L"ini", L"ini get FILE SECTION [KEY]       read a value (or a section) of an INI file", cmdIni},
        {L"b64", L"b64 enc|dec IN OUT               base64 encode or decode a file", cmdB64},
        {L"uu", L"uu enc|dec IN OUT                uuencode or uudecode a file", cmdUu},
        {L"gz", L"gz c|d IN OUT [--format F]       compress or decompress (gzip|zlib|raw)", cmdGz},
        {L"dsa", L"dsa verify|getsig FILE [--flags N] check a signed file or print its signature", cmdDsa},
        {L"stamp", L"stamp write|check FILE           write or check a data-file validity stamp", cmdStamp},
        {L"svc", L"svc install|uninstall|start|stop|query NAME ... control a service", cmdSvc},
        {L"paths", L"paths nt|dos|volume PATH         print PATH as a native, drive-letter or volume path", cmdPaths},
        {L"drives", L"drives                           print one root path per volume", cmdDrives},
        {L"secret", L"secret set|get|convert NAME [--protected] store (from stdin), read or convert a secret",
         cmdSecret},
        {L"exec", L"exec COMMAND                     run a console command and print its output", cmdExec},
        {L"scramble", L"scramble FILE [--key K]          scramble a file in place (again with K restores it)",
         cmdScramble},
        {L"verify", L"verify FILE... [--store BLOB | --roots FILE...] [--intermediates FILE...]\n"
                    L"         [--disallowed FILE...] [--catalog] [--details-only] [--classic] [--system]\n"
                    L"         [--json]\n"
                    L"                                   check Authenticode signatures, print the signers and\n"
                    L"                                   why a file is not valid (--classic: default rules;\n"
                    L"                                   --system: the system's verdict beside ours)",
         cmdVerify},
        {L"store", L"store make OUT --roots FILE... [--intermediates FILE...] [--disallowed FILE...]\n"
                   L"                                   write a stored-certificates blob from PEM or DER files",
         cmdStore},
        {L"authdigest", L"authdigest [--sha256] FILE...    print the container kind and Authenticode digest", cmdAuthdigest},
    };
    return table;
}
