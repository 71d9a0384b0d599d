#include "menu/menu_tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clients.h"
#include "core/queues.h"

Client_Settings client_settings{};
QW_Settings qw_settings{};
Q2_Settings q2_settings{};

constexpr std::array<u8, 16> Menu_Translate = {36, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38, 39, 42, 56};

const char MAIN_MENU_RETURN_MESSAGE[] = "return to the Main Menu\n\n\n\n";
const char MENU_RETURN_MESSAGE[] = "use your Menu Select key to\nreturn to the Main Menu!\n\n\n";
const char MASTER_REGISTERED_MESSAGE[] = "number of registered Servers\nincluding none active Servers\n\n\n";
const char MASTER_SERVED_MESSAGE[] = "number of served Masterserver\nrequests\n\n\n";
const char HEARTBEAT_CHANGE_MESSAGE[] =
    "change the this Heartbeat IP\nIf the change is successfull and the\nProxy is set to public a\nHeartbeat will be "
    "send\n";

// Each section is held in a buffer of the size it is known by, so a longer
// text would not compile.
const char PROXY_HELP_ADMIN_STRING[319] = "Admin Commands:\n.a    .admin         [password]\n.ap   .adminpwd      pwd,pwd\n.b    .ban           cid\n.k    .kick          cid\n.fwip .forwardingip  [ip[:port]]\n.qwhb .qwheartbeat   [nr ip[:port]]\n.q2hb .q2heartbeat   [nr ip[:port]]\n,shb  .sendheartbeat\n.p    .public        [on/off]\n.lcfg .loadconfig\n.scfg .saveconfig";
const char PROXY_HELP_CONNECT_STRING[176] = "Connecting Commands:\n.c    .connect       [ip[:port]]\n.dc   .disconnect\n.rc   .reconnect\n.sc   .stopconnect\n.sr   .stopresolve\nonly Quake2:\n.pw   .password      [password/off]";
const char PROXY_HELP_MARK_STRING[80] = "Marking Commands:\n.m    .mark          [name]\n.dm   .deletemark\n.sm   .showmark";
const char PROXY_HELP_BAN_STRING[155] = "Firewalling Commands:\n.fw   .firewall      [on/off]\n.lip  .listips\n.bip  .banip         ip\n.aip  .allowip       ip\n.dip  .deleteip      ip\n.cip  .clearips";
const char PROXY_HELP_MISC_STRING[578] = "Misc Commands:\n.e    .echo           [on/off]\n.f    .follow         cid\n.s    .say            cid text\n.lc   .listclients\n.ll   .listlocal\n.o    .observe        cid\n.os   .observestop\n.ps   .proxystate\n.r    .record\n.er   .easyrecord\n.stp  .stop\n.sl   .scanlocal\n.sme  .smartmenu      [on/off]\n.sta  .statistics     [on/off]\n.lf   .listfrags\n.lfh  .listfragshelp\n.alf  .autolistfrags  [on/off]\n.mc   .messagecommands[on/off]\n.mct  .msgcmdtoken    [char]\n.mod  .modified       [on/off]\n.fp   .floodprotection[on/off]\n.cf   .chatflash      [on/off]\n.rp   .removeping     [on/off]";
const char PROXY_HELP_TEAM_STRING[389] = "Teamplay Commands:\n.g    .groups         [text/off]\n.ts   .teamskin       [skin/off]\n.es   .enemyskin      [skin/off]\n.st   .soundtrigger   [on/off]\n.rtr  .respawntrigger [on/off]\n.dtr  .deathtrigger   [on/off]\n.ftr  .flagtrigger    [on/off]\n.itr  .intellitriggers[on/off]\nonly QuakeWorld:\n.ar   .autoreport     [on/off]\n.tc   .teamcolor      [tc bc/off]\n.ec   .enemycolor     [tc bc/off]";
const char PROXY_HELP_HUD_STRING[347] = "HUD Commands:\n.cl   .clock         [on/off]\n.clp  .clockpos      [line,column]\n.clp  .clockcolor   [white/colored]\n.cc   .cchat         [on/off]\n.ccp  .cchatpos      [line]\n.ccc  .cchatcentered [on/off]\n.ccl  .cchatlines    [byte]\n.cct  .cchattime     [byte]\n.cca  .cchatall      [on/off]\n.ccw  .cchatwrap     [column]\n.ct   .chattime      [byte]";
const char PROXY_HELP_QW_STRING[573] = "QuakeWorld Commands:\n.bf   .blendfilter       [on/off]\n.df   .damagefilter      [on/off]\n.ff   .fovfilter         [on/off]\n.wmf  .weaponmodelfilter [on/off]\n.gll  .gllego            [byte/off]\n.bw   .bestweapon        [imp./off]\n.cdt  .cdtracks          [on/off]\n.mf   .muzzleflash       [on/off]\n.ss   .staticsound       [on/off]\n.se   .setexplosion      [choice]\n.dbf  .deadbodyfilter    [on/off]\n.swp  .setweaponpriority [impulses]\n.sn   .setneed        [H A C R N S]\n.pbf  .polyblendfilter   [on/off]\n.fs   .filterswitches    [on/off]\n.r2g  .rocket2grenade    [on/off]";
const char PROXY_HELP_Q2_STRING[469] = "Quake2 Commands:\n.ff   .fovfilter      [on/off]\n.rt   .rockettrail    [on/off]\n.bt   .blastertrail   [on/off]\n.gt   .grenadetrail   [on/off]\n.r2g  .rocket2grenade [on/off]\n.gf   .gibfilter      [on/off]\n.bf   .bloodfilter    [on/off]\n.dbf  .deadbodyfilter [on/off]\n.blf  .blendfilter    [on/off]\n.kf   .kickfilter     [on/off]\n.se   .setexplosion   [choice]\n.mo   .modulate       [byte,byte]\n.sn   .setneed        [H A]\n.vr   .vidrestart\n.wf   .wavesfilter    [on/off]";
const char PROXY_HELP_MENU_STRING[321] = "Menu Commands:\n.bm   .bindmenu\n.bmkp .bindmenu_kp\n.me   .menu\n.m_b  .menu_back\n.m_he .menu_help\n.m_u  .menu_up\n.m_d  .menu_down\n.m_l  .menu_left\n.m_r  .menu_right\n.m_s  .menu_select\n.m_pu .menu_pgup\n.m_pd .menu_pgdown\n.m_h  .menu_home\n.m_e  .menu_end\n.m_ins.menu_ins\n.m_del.menu_del\n.m_p+ .menu_proxy+\n.m_p- .menu_proxy-";
const char PROXY_HELP_PARAMETER_STRING[720] = "Parameters used by Commands:\nip       an ip address\nport     a port number\nname     a name for the location\non       turn this feature on\noff      turn this feature off\npassword the admin password\npwd      a new admin password\ncid      the proxy defines ids\n         for every new client\n         use .listclients to get\n         the client ids\nchoice   this means that you have\n         to choose the parameter\n         from a list. get the list\n         by typing the command with\n         the parameter choice\nnr       a numerical number to\n         address a single item\nbyte     a numerical value between\n         0 and 255\n\nskin     the name of a skin in\n         syntax: model/skin\nParameters in [] are optional!";

char PROXY_HELP_MAIN_STRING[help_main_size];
char PROXY_HELP_COMMANDS_STRING[help_commands_size];
char PROXY_HELP_FONT_STRING[help_font_size];
char PROXY_HELP_MESSAGES_STRING[help_messages_size];

namespace {

constexpr const char* font_format =
    "%s\n\nuse $ instead of @ in QuakeWorld!\n\n @xyy : the hex value of yy\n #x : color x (names only,no RA2!)\n @@: the normal '@'\n @(:%c  @=:%c  @a:%c  @):%c\n @<:%c  @-:%c  @>:%c  @_:' '\n @.:%c  @,:%c\n @[:%c  @]:%c\n @b:%c  @c:%c\n @\\:hide name (say_team only)!\n\n @R @G @B @Y: L.E.D.s\n\nYou have to use a say or a\nsay_team command for DidiDuvu\n(get the '@' by pressing SHIFT+2)";
constexpr const char* font_title = "DidiDuvu Help Page:";
constexpr const char* commands_format =
    "%s\n\n%s\n\n%s\n\n%s\n\n%s\n\n%s\n\n%s\n\n%s\n\n%s\n\n%s\n\n%s\n\n%s";
constexpr const char* commands_title = "Commands Help Page:";
// The main page: each piece is a format for its coloured heading.
struct Main_Piece {
    const char* format;
    const char* heading;
};
constexpr Main_Piece main_pieces[] = {
    {"%s\n\nuse your menu keys:\n up/down/pgup/pgdown/home/end\nto navigate in this help page\n\nuse left/right to change the Help\nPage\n\n\n",
     "Wexal2 Help Pages"},
    {"%s\n\nif you are connected to a server or\nthe menu is up you can easily type\n",
     "Wexal2 Commands:"},
    {"%s\nin the Quake Console else type\n",
     ".command [parameter]"},
    {"%s\n\nthe dot in front of the command\nindicates Wexal2 that a Wexal2\nCommand should be executed\nIf you are connected to more than\none Wexal2 at the same time, you\ncan address them by adding a dot\nfor every Wexal2 which should\nignore the command!\nyou can use an comma instead of\nthe dot to always address the\nlast connected Wexal2!\n\nExample: when linked to 3 Wexal2\n\naddress the 1.Wexal2 using\n .command [parameter]\n\naddress the 2.Wexal2 using\n ..command [parameter]\n\naddress the 3.Wexal2 using\n ...command [parameter]\nor using\n ,command [parameter]\n\nthe command itself can be taken\nfrom the Commands Help Page\n\nif a parameter is needed for the\ncommand it's mentioned in the\nCommands Help Page too.\nif you use Commands without\na needed parameter Wexal2 will\ngive you the command status\n\n\n",
     "say .command [parameter]"},
    {"%s\n\nwith DidiDuvu you can easily design\nmessages and names using Quake's\ngrafical characters and you can\nhide your name in team messages\n\nDidiDuvu Commands can be used\nin all messages and in the\nqxmodels.ini file (for model names)\njust use the Font Commands like\nnormal text in your messages\nWexal2 will do the rest!\n\n\n",
     "DidiDuvu Commands:"},
    {"%s\n\nMessage Commands are very powerfull\nthey can be used to show your\nteammates your status.\n\nmodelnames will be taken out of the\nq2models.ini file.\nthey can be used in say_team\nmessages.\n\n\n",
     "Message Commands:"},
};
constexpr const char* main_closing = " read the Wexal2.htm for details!";
constexpr const char* messages_format =
    "%s\n\n %%a   Armor (short)\n %%[a] Armor add brace (short)\n %%A   Armor (long)\n %%[A] Armor add brace (long)\n %%d   last dying Location\n %%e   enemies in vicinity\n %%E   like %%e but at dying time\n %%f   pointed locations name\n %%h   Health\n %%[h] Health (short)\n %%[H] Health (long)\n %%i   last took Item (short)\n %%I   last took Item (long)\n %%j   last tooktriggered Item\n %%J   last joined players name\n %%l   current Location\n %%L   last dying Location timed\n %%n   send to near teammembers\n %%N   hide message for yourself\n %%o   teammates in vicinity\n %%O   like %%o but at dying time\n %%p   own Powerups\n %%q   enemies Powerups\n %%s   status of your team\n %%S   fullstatus of your team\n %%t   like %%x at %%y\n %%T   like %%X at %%y\n %%u   force new line\n %%U   like %%u but without name\n %%w   Weapon in Hand (short)\n %%W   Weapon in Hand (long)\n %%x   pointing Item (short)\n %%X   pointing Item (long)\n %%y   pointing Item's Place\n %%Y   pointing qxmodel name\n %%z   what you currently need\n %%@   send to a group\n %%#   send a soundtrigger\n %%.   send centerprinted\n\nonly QuakeWorld:\n %%b   bestweapon with ammo\n %%c   your teamfortress class\n\nonly Quake2:\n %%c   CTF Tech\n %%C   CTF Tech when dying\n %%P   Powerup:RemainTime\n %%%%   hand a %% to the mod";
constexpr const char* messages_title = "Message Commands Help Page:";

// The font page shows these glyphs beside their DidiDuvu codes.
constexpr unsigned char font_glyphs[13] = {0x80, 0x81, 0x83, 0x82, 0x9D, 0x9E, 0x9F, 0x9C, 0x1C, 0x90, 0x91, 0x8B, 0x8D};

// A page composed into text is kept when it fits its buffer with the NUL;
// otherwise the message names the page and its length.
const char* keep(const std::string& text, char* page, std::size_t capacity, const char* name)
{
    static char message[96];
    if (text.size() + 1 > capacity) {
        std::snprintf(message, sizeof message, "Proxy Help %s too big for static buffer! (%d)\n", name,
                      static_cast<int>(text.size()));
        return message;
    }
    std::memcpy(page, text.c_str(), text.size() + 1);
    return nullptr;
}

// printf into a string of any length.
template <typename... Args>
std::string format(const char* f, Args... args)
{
    const int n = std::snprintf(nullptr, 0, f, args...);
    if (n <= 0)
        return {};
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), f, args...);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

// A heading in the coloured set, copied (color keeps one buffer).
std::string coloured(const char* text)
{
    return color(text);
}

} // namespace

const char* compose_help_pages()
{
    const unsigned char* g = font_glyphs;
    std::string font = format(font_format, coloured(font_title).c_str(), g[0], g[1], g[2], g[3], g[4], g[5], g[6],
                              g[7], g[8], g[9], g[10], g[11], g[12]);
    if (const char* m = keep(font, PROXY_HELP_FONT_STRING, help_font_size, "Font"))
        return m;

    std::string commands =
        format(commands_format, coloured(commands_title).c_str(), PROXY_HELP_ADMIN_STRING, PROXY_HELP_CONNECT_STRING,
               PROXY_HELP_MARK_STRING, PROXY_HELP_BAN_STRING, PROXY_HELP_MISC_STRING, PROXY_HELP_TEAM_STRING,
               PROXY_HELP_HUD_STRING, PROXY_HELP_QW_STRING, PROXY_HELP_Q2_STRING, PROXY_HELP_MENU_STRING,
               PROXY_HELP_PARAMETER_STRING);
    if (const char* m = keep(commands, PROXY_HELP_COMMANDS_STRING, help_commands_size, "Commands"))
        return m;

    std::string main;
    for (const Main_Piece& piece : main_pieces)
        main += format(piece.format, coloured(piece.heading).c_str());
    main += coloured(main_closing);
    if (const char* m = keep(main, PROXY_HELP_MAIN_STRING, help_main_size, "Main"))
        return m;

    std::string messages = format(messages_format, coloured(messages_title).c_str());
    return keep(messages, PROXY_HELP_MESSAGES_STRING, help_messages_size, "Messages");
}

void build_help_pages()
{
    if (const char* message = compose_help_pages()) {
        std::printf("%s", message);
        std::fflush(stdout);
        std::exit(1);
    }
}

void menu_quiet_fkt() {}

Menu_Handler menu_handler(const Menu_Page& page, int slot)
{
    static constexpr Menu_Handler Menu_Page::*slots[menu_slot_count] = {
        &Menu_Page::on_up,   &Menu_Page::on_down,   &Menu_Page::on_left, &Menu_Page::on_right, &Menu_Page::on_select,
        &Menu_Page::on_pgup, &Menu_Page::on_pgdown, &Menu_Page::on_home, &Menu_Page::on_end,   &Menu_Page::on_ins,
        &Menu_Page::on_del,  &Menu_Page::on_help,   &Menu_Page::on_back,
    };
    if (slot < 0 || slot >= menu_slot_count)
        return nullptr;
    return page.*slots[slot];
}

int menu_key_slot(int key)
{
    // The local command ids and the numbers a linked proxy sends.
    if (key >= 1 && key <= 11)
        return key - 1;
    if (key >= 25 && key <= 35)
        return key - 25;
    if (key == 14 || key == 42)
        return 11;
    if (key == 15 || key == 56)
        return 12;
    return -1;
}

void execute_menu_cmd(int key)
{
    if (client == nullptr)
        return;
    if (key == menu_key_redraw) {
        client->menu_redraw = 1;
        return;
    }
    const int slot = menu_key_slot(key);
    if (slot < 0 || client->menu_page >= menu_page_count)
        return;
    if (Menu_Handler handler = menu_handler(menus[client->menu_page], slot))
        handler();
}
