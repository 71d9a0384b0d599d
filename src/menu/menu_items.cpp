// The rows of every menu page and the page table. Setting rows point at the
// working copies of the current client's settings or at the globals of the
// services they show; the menu never writes through them.
#include "menu/menu_tables.h"

#include <iterator>
#include <string_view>

#include "core/clients.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "menu/menu_navigation.h"
#include "services/forwarding.h"
#include "services/ip_lists.h"
#include "services/masters.h"

constexpr Menu_Item menu_main_items[] = {
    {"Connect", MENU_ITEM_PAGE, 1, 0, nullptr, nullptr, nullptr, {}, 0, "connect/disconnect to/from\nServers or other Wexal2!\n\n\n"},
    {"Clients", MENU_ITEM_TABBED_PAGE, 2, 0, nullptr, nullptr, nullptr, {}, 0, "look who is available ...\n\n\n\n"},
    {"Configuration", MENU_ITEM_PAGE, 37, 0, nullptr, nullptr, nullptr, {}, 0, "change your Client settings ...\n\n\n\n"},
    {"Administration", MENU_ITEM_TABBED_PAGE, 4, 0, nullptr, nullptr, nullptr, {}, 0, "check or configure the Wexal2 Services\nyou will need Admin status to change any\nvalue or perform an action!\n\n"},
    {"Help Pages", MENU_ITEM_TABBED_PAGE, 5, 0, nullptr, nullptr, nullptr, {}, 0, "this are Wexal2's online Help Pages\nbe sure to check them out!\n\n\n"},
    {"Wexal2 Info", MENU_ITEM_PAGE, 6, 0, nullptr, nullptr, nullptr, {}, 0, "Informations on connecting the Author\nfor bugreporting/ideas ...\n\n\n"},
};

constexpr Menu_Item menu_connect_items[] = {
    {"Connect IP", MENU_ITEM_INPUT, 0, 0, "connect", "Insert IP[:PORT] to connect to", nullptr, {}, 0, "Connect an IP[:PORT]\nWexal2 will try to resolve the name\nif IP can not be interpreted as an\nIP Address!\n\n"},
    {"Disconnect", MENU_ITEM_ACTION, 0, 0, ".disconnect", nullptr, nullptr, {}, 0, "Disconnect from the current connected\nServer/Wexal2\n\n\n"},
    {"Reconnect", MENU_ITEM_ACTION, 0, 0, ".reconnect", nullptr, nullptr, {}, 0, "reconnect the last Server/Wexal2\nyou was connected to\n\n\n"},
    {"Scan Local", MENU_ITEM_TABBED_PAGE, 32, 0, nullptr, nullptr, nullptr, {}, 0, "scan for local Servers/Wexal2 to\nconnect to\n\n\n"},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x80, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_info_items[] = {
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x85, nullptr, nullptr, nullptr, {}, 0, MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_clients_items[] = {
    {"Chat", MENU_ITEM_PAGE, 28, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Observe", MENU_ITEM_PAGE, 29, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Follow", MENU_ITEM_PAGE, 30, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Back", MENU_ITEM_PAGE, 31, 0x81, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item menu_admin_clients_items[] = {
    {"Chat", MENU_ITEM_PAGE, 18, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Kick", MENU_ITEM_PAGE, 19, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Ban", MENU_ITEM_PAGE, 20, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Info", MENU_ITEM_PAGE, 21, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Back", MENU_ITEM_PAGE, 22, 0x80, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item menu_scan_local_items[] = {
    {"Connect", MENU_ITEM_PAGE, 34, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Scan", MENU_ITEM_PAGE, 33, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Refresh", MENU_ITEM_PAGE, 35, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Back", MENU_ITEM_PAGE, 36, 0x81, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item menu_admin_items[] = {
    {"Main", MENU_ITEM_PAGE, 7, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"QW", MENU_ITEM_PAGE, 9, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Q2", MENU_ITEM_PAGE, 8, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Q3A", MENU_ITEM_PAGE, 27, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"HL", MENU_ITEM_PAGE, 16, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"FW", MENU_ITEM_PAGE, 14, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item menu_admin_misc_items[] = {
    {"Gain Admin Status", MENU_ITEM_INPUT, 0, 0, "admin", "Insert Admin Password", nullptr, {}, 0, "you have to insert the admin password\nto gain admin status\n\n\n"},
    {"Change Admin Password", MENU_ITEM_INPUT, 0, 0, "adminpwd", "Insert new Admin Password [pwd,pwd]", nullptr, {}, 1, "change the current admin password\nyou have to insert two times the same\nseperated by an comma!\n\n"},
    {"List Clients", MENU_ITEM_TABBED_PAGE, 17, 0, nullptr, nullptr, nullptr, {}, 1, "list all available Clients\nFLAGS: U:Unavailable P:On Proxy\nS:on Server A:Admin R:Resolving IP\n-:downlinked +:uplinked\n"},
    {"Location Marking", MENU_ITEM_PAGE, 15, 0, nullptr, nullptr, nullptr, {}, 0, "edit locations in the current\nloc file\n\n\n"},
    {"Firewalling", MENU_ITEM_TABBED_PAGE, 23, 0, nullptr, nullptr, nullptr, {}, 0, "edit client ban/allow list\n\n\n\n"},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x83, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_admin_qw_items[] = {
    {"Proxy", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, nullptr, nullptr, nullptr, &qw_proxy, 0, "state of the QuakeWorld Proxy\n\n\n\n"},
    {"on IP", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, &qw_own_client_addr, 0, "IP Address of the QuakeWorld Proxy\n\n\n\n"},
    {"Clients", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, nullptr, nullptr, nullptr, &connected_clients, 0, "The number of the current connected Clients\n\n\n\n"},
    {"Max Clients", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, nullptr, nullptr, nullptr, &PROXY_MAX_CLIENTS, 0, "maximum numbers of clients allowed\nat the same time\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Masterserver", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, nullptr, nullptr, nullptr, &qw_master, 0, "state of the QuakeWorld Masterserver\n\n\n\n"},
    {"on IP", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, &qw_master_addr, 0, "IP Address of the QuakeWorld\nMasterserver\n\n\n"},
    {"Registered", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &qw_registered_servers, 0, MASTER_REGISTERED_MESSAGE},
    {"Served", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &qw_served_requests, 0, MASTER_SERVED_MESSAGE},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Pulic", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".public", "", nullptr, &proxy_public, 1, "if set to Yes Wexal2 will answere\nlocal info requests and send\nheartbeats to Masterservers\n\n"},
    {"HeartBeat IP 1", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, "qwheartbeat 1", "Insert QW Heartbeat IP 1", nullptr, &qw_hb_addr[0], 1, HEARTBEAT_CHANGE_MESSAGE},
    {"HeartBeat IP 2", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, "qwheartbeat 2", "Insert QW Heartbeat IP 2", nullptr, &qw_hb_addr[1], 1, HEARTBEAT_CHANGE_MESSAGE},
    {"HeartBeat IP 3", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, "qwheartbeat 3", "Insert QW Heartbeat IP 3", nullptr, &qw_hb_addr[2], 1, HEARTBEAT_CHANGE_MESSAGE},
    {"send Heartbeat", MENU_ITEM_ACTION, 0, 0, ".sendheartbeat", nullptr, nullptr, {}, 1, "force to send a Heartbeat to all\ndefined Masterserver IP's\nthe QuakeWorld Proxy has to be set to\npublic to perform this!\n"},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x83, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_admin_q2_items[] = {
    {"Proxy", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, nullptr, nullptr, nullptr, &q2_proxy, 0, "state of the Quake2 Proxy\n\n\n\n"},
    {"on IP", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, &q2_own_client_addr, 0, "IP Address of the Quake2 Proxy\n\n\n\n"},
    {"Clients", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, nullptr, nullptr, nullptr, &connected_clients, 0, "The number of the current connected Clients\n\n\n\n"},
    {"Max Clients", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, nullptr, nullptr, nullptr, &PROXY_MAX_CLIENTS, 0, "maximum numbers of clients allowed\nat the same time\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Masterserver", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, nullptr, nullptr, nullptr, &q2_master, 0, "state of the Quake2 Masterserver\n\n\n\n"},
    {"on IP", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, &q2_master_addr, 0, "IP Address of the Quake2 Masterserver\n\n\n\n"},
    {"Registered", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &q2_registered_servers, 0, MASTER_REGISTERED_MESSAGE},
    {"Served", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &q2_served_requests, 0, MASTER_SERVED_MESSAGE},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Pulic", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".public", "", nullptr, &proxy_public, 1, "if set to Yes Wexal2 will answere\nlocal info requests and send\nheartbeats to Masterservers\n\n"},
    {"HeartBeat IP 1", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, "q2heartbeat 1", "Insert Q2 Heartbeat IP 1", nullptr, &q2_hb_addr[0], 1, HEARTBEAT_CHANGE_MESSAGE},
    {"HeartBeat IP 2", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, "q2heartbeat 2", "Insert Q2 Heartbeat IP 2", nullptr, &q2_hb_addr[1], 1, HEARTBEAT_CHANGE_MESSAGE},
    {"HeartBeat IP 3", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, "q2heartbeat 3", "Insert Q2 Heartbeat IP 3", nullptr, &q2_hb_addr[2], 1, HEARTBEAT_CHANGE_MESSAGE},
    {"send Heartbeat", MENU_ITEM_ACTION, 0, 0, ".sendheartbeat", nullptr, nullptr, {}, 1, "force to send a Heartbeat to all\ndefined Masterserver IP's\nthe Quake2 Proxy has to be set to\npublic to perform this!\n"},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x83, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_admin_q3a_items[] = {
    {"Masterserver", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, nullptr, nullptr, nullptr, &q3_master, 0, "state of the Quake3Arena Masterserver\n\n\n\n"},
    {"on IP", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, &q3_master_addr, 0, "IP Address of the Quake3Arena\nMasterserver\n\n\n"},
    {"Registered", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &q3_registered_servers, 0, MASTER_REGISTERED_MESSAGE},
    {"Served", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &q3_served_requests, 0, MASTER_SERVED_MESSAGE},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x83, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_admin_hl_items[] = {
    {"Masterserver", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, nullptr, nullptr, nullptr, &hl_master, 0, "state of the Half-Life Masterserver\n\n\n\n"},
    {"on IP", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, &hl_master_addr, 0, "IP Address of the Half-Life\nMasterserver\n\n\n"},
    {"Registered", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &hl_registered_servers, 0, MASTER_REGISTERED_MESSAGE},
    {"Served", MENU_ITEM_SETTING, MENU_VALUE_COUNTER, 0, nullptr, nullptr, nullptr, &hl_served_requests, 0, MASTER_SERVED_MESSAGE},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x83, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_admin_fw_items[] = {
    {"Forwarding", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, nullptr, nullptr, nullptr, &fw_proxy, 0, "state of the Wexal2 Forwarding Proxy\n\n\n\n"},
    {"on IP", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, nullptr, nullptr, nullptr, &fw_own_client_addr, 0, "IP Address of the Forwarding Proxy\n\n\n\n"},
    {"forwarding to", MENU_ITEM_SETTING, MENU_VALUE_ADDRESS, 0, "forwardingip", "Insert new Forwarding IP", nullptr, &fw_addr, 1, "destination Address to forward\nclients to\n\n\n"},
    {"Max Clients", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, nullptr, nullptr, nullptr, &fw_maxclients, 0, "how many clients are allowed to be\nforwarded at the same time\n\n\n"},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x83, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_admin_mark_items[] = {
    {"Mark this Location", MENU_ITEM_INPUT, 0, 0, "mark", "Insert Location Name", nullptr, {}, 1, "mark a location\nmarked locations will automatically\nbe saved\nthey are needed for message commands\n"},
    {"Show nearest Mark", MENU_ITEM_ACTION, 0, 0, ".showmark", nullptr, nullptr, {}, 0, "spawns an explosion at the nearest\nlocation marked\n\n\n"},
    {"Delete nearest Mark", MENU_ITEM_ACTION, 0, 0, ".deletemark", nullptr, nullptr, {}, 1, "delete the nearest marked location\nthe location will also be removed\nfrom the location file!\n\n"},
    {"back to Admin Menu", MENU_ITEM_TABBED_PAGE, 4, 0x80, nullptr, nullptr, nullptr, {}, 0, "return to the Admin Menu\n\n\n\n"},
};

constexpr Menu_Item menu_admin_firewall_items[] = {
    {"Main", MENU_ITEM_PAGE, 24, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"BanList", MENU_ITEM_PAGE, 25, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"AllowList", MENU_ITEM_PAGE, 26, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item menu_admin_firewall_main_items[] = {
    {"Firewalling", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".firewall", "", nullptr, &ip_list_active, 1, "enable/disable Wexal2 firewalling\n\n\n\n"},
    {"perform extra ban check", MENU_ITEM_ACTION, 0, 0, ".bancheck", nullptr, nullptr, {}, 1, "only neccessary when banned clients\nhave connected while firewalling was\ndisabled\n\n"},
    {"clear the Lists", MENU_ITEM_ACTION, 0, 0, ".clearips", nullptr, nullptr, {}, 1, "delete the banip.ini and the allowip.ini\nWexal2 backups the lists before\nto banip.bak and allowip.bak!\n\n"},
    {"back to Admin Menu", MENU_ITEM_TABBED_PAGE, 4, 0x80, nullptr, nullptr, nullptr, {}, 0, "return to the Admin Menu\n\n\n\n"},
};

constexpr Menu_Item menu_help_items[] = {
    {"Main", MENU_ITEM_PAGE, 10, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Commands", MENU_ITEM_PAGE, 11, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Font", MENU_ITEM_PAGE, 12, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Messages", MENU_ITEM_PAGE, 13, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item menu_help_main_items[] = {
    {PROXY_HELP_MAIN_STRING, MENU_ITEM_TEXT, 0, 0x84, nullptr, nullptr, nullptr, {}, 0, MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_help_commands_items[] = {
    {PROXY_HELP_COMMANDS_STRING, MENU_ITEM_TEXT, 0, 0x84, nullptr, nullptr, nullptr, {}, 0, MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_help_font_items[] = {
    {PROXY_HELP_FONT_STRING, MENU_ITEM_TEXT, 0, 0x84, nullptr, nullptr, nullptr, {}, 0, MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_help_messages_items[] = {
    {PROXY_HELP_MESSAGES_STRING, MENU_ITEM_TEXT, 0, 0x84, nullptr, nullptr, nullptr, {}, 0, MENU_RETURN_MESSAGE},
};

constexpr Menu_Item q2_menu_settings_main_items[] = {
    {"Wexal2 Base Configuration", MENU_ITEM_TABBED_PAGE, 38, 0, nullptr, nullptr, nullptr, {}, 0, "change common settings of Wexal2\nthis features are game independent\nand the same for all Wexal2 supported\ngames\n"},
    {"Quake2 Proxy Configuration", MENU_ITEM_TABBED_PAGE, 3, 0, nullptr, nullptr, nullptr, {}, 0, "change Quake2 depending settings\n\n\n\n"},
    {"Save changes to Wexal2.cfg", MENU_ITEM_ACTION, 0, 0, ".saveconfig", nullptr, nullptr, {}, 0, "save your config to Wexal2.cfg\nan old existing Wexal2.cfg will be\nbackuped to Wexal2.bak!\n\n"},
    {"Load Wexal2.cfg", MENU_ITEM_ACTION, 0, 0, ".loadconfig", nullptr, nullptr, {}, 0, "execute Wexal2.cfg\n\n\n\n"},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x82, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item qw_menu_settings_main_items[] = {
    {"Wexal2 Base Configuration", MENU_ITEM_TABBED_PAGE, 38, 0, nullptr, nullptr, nullptr, {}, 0, "change common settings of Wexal2\nthis features are game independent\nand the same for all Wexal2 supported\ngames\n"},
    {"QuakeWorld Proxy Configuration", MENU_ITEM_TABBED_PAGE, 39, 0, nullptr, nullptr, nullptr, {}, 0, "change QuakeWorld depending settings\n\n\n\n"},
    {"Save changes to Wexal2.cfg", MENU_ITEM_ACTION, 0, 0, ".saveconfig", nullptr, nullptr, {}, 0, "save your config to Wexal2.cfg\nan old existing Wexal2.cfg will be\nbackuped to Wexal2.bak!\n\n"},
    {"Load Wexal2.cfg", MENU_ITEM_ACTION, 0, 0, ".loadconfig", nullptr, nullptr, {}, 0, "execute Wexal2.cfg\n\n\n\n"},
    {"back to Main Menu", MENU_ITEM_PAGE, 0, 0x82, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_client_settings_items[] = {
    {"Misc", MENU_ITEM_PAGE, 40, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Clock", MENU_ITEM_PAGE, 41, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Chat", MENU_ITEM_PAGE, 42, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Triggers", MENU_ITEM_PAGE, 43, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item menu_client_settings_misc_items[] = {
    {"Modified", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".modified", "", nullptr, &client_settings.modified, 0, "enable/disable the p_modified query\nif disabled no files will be checked on\np_modified queries\n\n"},
    {"Message Commands", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".messagecommands", "", nullptr, &client_settings.messagecommands, 0, "enable/disable the parsing of\nmessagecommands, if disabled\nall messagecomamnds will be passed\nto the server!\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Statistics", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".statistics", "", nullptr, &client_settings.statistics, 0, "analyse all death messages for\nstatistic datas\nthis feature can cause lag effects\non slower systems!\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Flood Protection", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".floodprotection", "", nullptr, &client_settings.floodprotection, 0, "the flood protection will protect\nyou from getting a 10 sec. penalty\ntime for chatting too much in too\nless time!\n"},
    {"Remove Message Ping", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".removeping", "", nullptr, &client_settings.removeping, 0, "remove the message ping from\nown messages\n\n\n"},
    {"Filter Centerprint", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".filtercenterprint", "", nullptr, &client_settings.filtercenterprint, 0, "filter all centerprint messages\ncomming from the server\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Groups", MENU_ITEM_SETTING, MENU_VALUE_TEXT_OR_OFF, 0, "groups", "Insert the Groups you belong to", nullptr, &client_settings.groups, 0, "define what groups you belong to\na group is defined by a single character\nuse the Parameter off to clear\n\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x80, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item menu_client_settings_clock_items[] = {
    {"Clock", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".clock", "", nullptr, &client_settings.clock, 0, "turn the hud Clock on/off\n\n\n\n"},
    {"Clock Position", MENU_ITEM_SETTING, MENU_VALUE_NUMBER_PAIR, 0, "clockpos", "Insert new line,column for the Clock", nullptr, Byte_Pair{&client_settings.clockpos_row, &client_settings.clockpos_column}, 0, "position the Clock\n\n\n\n"},
    {"Clock Color Mode", MENU_ITEM_SETTING, MENU_VALUE_CHOICE, 0, ".clockcolor", nullptr, clock_colors_names, &client_settings.clockcolor, 0, "change the clock color\navailable: normal, colored\n\n\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x80, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item menu_client_settings_chat_items[] = {
    {"Chat Time", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, "chattime", "Insert remain Time for for Chats", nullptr, &client_settings.chattime, 0, "insert the time Normal Chats\nshould be displayed!\n\n\n"},
    {"Chat Flash", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".chatflash", "", nullptr, &client_settings.chatflash, 0, "show who is talking by adding a\nspawning an effect at the talkers position!\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Centerprint Chat", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".cchat", "", nullptr, &client_settings.cchat, 0, "enable/disable the use of\ncenterprint messages if disabled all\nmessages including %. will be\nprinted as normal chats!\n"},
    {"C.Chat Position", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, "cchatpos", "Insert new line for CenterprintChat", nullptr, &client_settings.cchatpos, 0, "set the start line for Centerprint\nChats\n\n\n"},
    {"C.Chat Lines", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, "cchatlines", "Insert number of lines for Chats", nullptr, &client_settings.cchatlines, 0, "insert the number of lines to use for\nCenterprinted Chats!\n\n\n"},
    {"C.Chat Wrap", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, "cchatwrap", "Insert the position for the line wrap", nullptr, &client_settings.cchatwrap, 0, "insert the number of characters\nafter which a line wrap occurs\n\n\n"},
    {"C.Chat Time", MENU_ITEM_SETTING, MENU_VALUE_NUMBER, 0, "cchattime", "Insert remain Time for for C.Chats", nullptr, &client_settings.cchattime, 0, "insert the time Centerprinted Chats\nshould be displayed!\n\n\n"},
    {"C.Centerprinted", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".cchatcentered", "", nullptr, &client_settings.cchatcentered, 0, "if enabled all Centerprint Messages\nwill be displayed centered, else\nit will be displayed left aligned\n\n"},
    {"All Centered", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".cchatall", "", nullptr, &client_settings.cchatall, 0, "if enabled all Messages will be\ndisplayed using the Centerprint\nmessage system\n\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x80, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item menu_client_settings_triggers_items[] = {
    {"Sound Trigger", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".soundtrigger", "", nullptr, &client_settings.soundtrigger, 0, "enable/disable the execution\nof SoundTriggers\n\n\n"},
    {"Took Trigger", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".tooktrigger", "", nullptr, &client_settings.tooktrigger, 0, "if enabled Wexal2 calls the alias\np_took if you take an tooktrigger\nmarked object!\n(have a look in the qwmodels.ini)\n"},
    {"Flag Trigger", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".flagtrigger", "", nullptr, &client_settings.flagtrigger, 0, "if enabled Wexal2 calls the alias\np_lostflag if you die carrying the\nenemy's flag\n\n"},
    {"Death Trigger", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".deathtrigger", "", nullptr, &client_settings.deathtrigger, 0, "if enabled Wexal2 calls the alias\np_death you die!\n\n\n"},
    {"Respawn Trigger", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".respawntrigger", "", nullptr, &client_settings.respawntrigger, 0, "if enabled Wexal2 calls the alias\np_respawn if you respawn!\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Intelli Triggers", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".intellitriggers", "", nullptr, &client_settings.intellitriggers, 0, "if enabled Team aliases like p_took,\np_death, p_respawn and p_flaglost\nwill only get called when a teammate\nis in the game!\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x80, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item qw_menu_settings_items[] = {
    {"Misc", MENU_ITEM_PAGE, 48, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Filter", MENU_ITEM_PAGE, 49, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Teamplay", MENU_ITEM_PAGE, 50, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Weapons", MENU_ITEM_PAGE, 51, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item qw_menu_misc_items[] = {
    {"Muzzle Flash", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".muzzleflash", "", nullptr, &qw_settings.muzzleflash, 0, "turn muzzle flashs on/off\n\n\n\n"},
    {"Static Sound", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".staticsound", "", nullptr, &qw_settings.staticsound, 0, "turn static sounds on/off\n\n\n\n"},
    {"CD Track Change", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".cdtracks", "", nullptr, &qw_settings.cdtracks, 0, "filter all cd track changes\n\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Needed Limits", MENU_ITEM_SETTING, MENU_VALUE_NEEDED_LIMITS, 0, "setneed", "Insert Health,Armor,Cells,Rockets,Nails,Shells", nullptr, {}, 0, "set needed limits for %[] and %z\nHealth,Armor,Cells,Rockets,Nails,\nShells\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"GL Lego", MENU_ITEM_SETTING, MENU_VALUE_NUMBER_OR_OFF, 0, "gllego", "Insert new GLLego Value or off", nullptr, &qw_settings.gllego, 0, "use this to get with gl the same\neffect when using d_mipcap 3\nwithout gl\nvalid: 2 4 8 16 32 64 128 or off\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item qw_menu_filters_items[] = {
    {"Dead Body Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".deadbodyfilter", "", nullptr, &qw_settings.deadbodyfilter, 0, "filter all dead bodies\n\n\n\n"},
    {"Damage Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".damagefilter", "", nullptr, &qw_settings.damagefilter, 0, "filter all damage effects\n\n\n\n"},
    {"Poly Blend Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".polyblendfilter", "", nullptr, &qw_settings.polyblendfilter, 0, "filter all polyblend effects when\nhaving a powerup!\n\n\n"},
    {"Blend Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".blendfilter", "", nullptr, &qw_settings.blendfilter, 0, "filter all pickup blend effects\n\n\n\n"},
    {"Fov Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".fovfilter", "", nullptr, &qw_settings.fovfilter, 0, "filter all serverside fov changes\n\n\n\n"},
    {"WeaponModel Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".weaponmodelfilter", "", nullptr, &qw_settings.weaponmodelfilter, 0, "filter the nasty weaponmodel on/off\nproblem in rocketarena!\n\n\n"},
    {"Filter Switches", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".filterswitches", "", nullptr, &qw_settings.filterswitches, 0, "filter w_switch/b_switch settings\nout of your userinfo!\nthis is for teamfortress players\nto free up more userinfo space\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item qw_menu_teamplay_items[] = {
    {"Auto Report", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".autoreport", "", nullptr, &qw_settings.autoreport, 0, "enable the autoreport of taken\npowerups the f_team alias will be\ncalled but only in teamplay and if a\nteammember is on the server!\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Team Skin", MENU_ITEM_SETTING, MENU_VALUE_TEXT_OR_OFF, 0, "teamskin", "Insert new TeamSkin or off", nullptr, &qw_settings.teamskin, 0, "set a team skin\nwhen a team skin is set it will\noverride the skins of your team mates\nuse parameter off to turn it off!\n"},
    {"Enemy Skin", MENU_ITEM_SETTING, MENU_VALUE_TEXT_OR_OFF, 0, "enemyskin", "Insert new EnemySkin or off", nullptr, &qw_settings.enemyskin, 0, "set a enemy skin\nwhen a enemy skin is set it will\noverride the skins of your enemies\nuse parameter off to turn it off!\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Team Color", MENU_ITEM_SETTING, MENU_VALUE_COLOR_PAIR, 0, "teamcolor", "Insert Bottom,Top Color or off", nullptr, Byte_Pair{&qw_settings.teamcolor[0], &qw_settings.teamcolor[1]}, 0, "force colors for all members\nof your team, you can use * to tell\nWexal2 not to change a value\nuse off to disable this feature!\n"},
    {"Enemy Color", MENU_ITEM_SETTING, MENU_VALUE_COLOR_PAIR, 0, "enemycolor", "Insert Bottom,Top Color or off", nullptr, Byte_Pair{&qw_settings.enemycolor[0], &qw_settings.enemycolor[1]}, 0, "force colors for all enemies\nof your team, you can use * to tell\nWexal2 not to change a value\nuse off to disable this feature!\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item qw_menu_weapons_items[] = {
    {"Rocket to Grenade", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".rocket2grenade", "", nullptr, &qw_settings.rocket2grenade, 0, "exchange the rocket with the\ngrenade model\n\n\n"},
    {"Explosion Style", MENU_ITEM_SETTING, MENU_VALUE_CHOICE, 0, ".setexplosion", nullptr, qw_explosion_style_names, &qw_settings.explosion_style, 0, "change the explosion style of\nthe rockets\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Weapon Priority", MENU_ITEM_SETTING, MENU_VALUE_PRIORITY_LIST, 0, "setweaponpriority", "Insert Impulses in order of Priority", nullptr, &qw_settings.weapon_priority[0], 0, "This sets the weapon Priority\nneeded by %b and %z!\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Best Weapon Slot1", MENU_ITEM_SETTING, MENU_VALUE_BEST_WEAPON_LIST, 0, "bestweapon 1", "Insert Impulses to exchange", nullptr, &qw_settings.bestweapon_slots[0][0], 0, "Wexal2 automatic weapon switch!\nuse always the right weapon!\nthe 1.impulse will activate it and be\nexchanged by the best weapon you have\n"},
    {"Best Weapon Slot2", MENU_ITEM_SETTING, MENU_VALUE_BEST_WEAPON_LIST, 0, "bestweapon 2", "Insert Impulses to exchange", nullptr, &qw_settings.bestweapon_slots[1][0], 0, "Wexal2 automatic weapon switch!\nuse always the right weapon!\nthe 1.impulse will activate it and be\nexchanged by the best weapon you have\n"},
    {"Best Weapon Slot3", MENU_ITEM_SETTING, MENU_VALUE_BEST_WEAPON_LIST, 0, "bestweapon 3", "Insert Impulses to exchange", nullptr, &qw_settings.bestweapon_slots[2][0], 0, "Wexal2 automatic weapon switch!\nuse always the right weapon!\nthe 1.impulse will activate it and be\nexchanged by the best weapon you have\n"},
    {"Best Weapon Slot4", MENU_ITEM_SETTING, MENU_VALUE_BEST_WEAPON_LIST, 0, "bestweapon 4", "Insert Impulses to exchange", nullptr, &qw_settings.bestweapon_slots[3][0], 0, "Wexal2 automatic weapon switch!\nuse always the right weapon!\nthe 1.impulse will activate it and be\nexchanged by the best weapon you have\n"},
    {"Best Weapon Slot5", MENU_ITEM_SETTING, MENU_VALUE_BEST_WEAPON_LIST, 0, "bestweapon 5", "Insert Impulses to exchange", nullptr, &qw_settings.bestweapon_slots[4][0], 0, "Wexal2 automatic weapon switch!\nuse always the right weapon!\nthe 1.impulse will activate it and be\nexchanged by the best weapon you have\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item q2_menu_settings_items[] = {
    {"Misc", MENU_ITEM_PAGE, 44, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Filter", MENU_ITEM_PAGE, 45, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Teamplay", MENU_ITEM_PAGE, 46, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Weapons", MENU_ITEM_PAGE, 47, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
};

constexpr Menu_Item q2_menu_misc_items[] = {
    {"Modulate", MENU_ITEM_SETTING, MENU_VALUE_FLOAT_PAIR, 0, "modulate", "Insert modulate init and play (0,0=off)", nullptr, Float_Pair{&q2_settings.modulate_init, &q2_settings.modulate_play}, 0, "use this to increase the\nvisibility of all objects/players\nuse a value of 0,0 to disable!\na init and a play value are needed\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Needed Limits", MENU_ITEM_SETTING, MENU_VALUE_NEEDED_LIMITS, 0, "setneed", "Insert Health,Armor", nullptr, {}, 0, "set needed limits for %[] and %z\nHealth, Armor\n\n\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item q2_menu_filters_items[] = {
    {"Blood Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".bloodfilter", "", nullptr, &q2_settings.bloodfilter, 0, "filter all blood\n\n\n\n"},
    {"Gib Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".gibfilter", "", nullptr, &q2_settings.gibfilter, 0, "filter gibs\n\n\n\n"},
    {"Dead Body Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".deadbodyfilter", "", nullptr, &q2_settings.deadbodyfilter, 0, "filter complete bodies\nthis can cause problems\nbecause complete bodies are solid\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Fov Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".fovfilter", "", nullptr, &q2_settings.fovfilter, 0, "filter fov changes comming from the\nserver\n\n\n"},
    {"Kick Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".kickfilter", "", nullptr, &q2_settings.kickfilter, 0, "filter view changes when hit\nby a weapon\n\n\n"},
    {"Blend Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".blendfilter", "", nullptr, &q2_settings.blendfilter, 0, "filter all blendeffects\n\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Waves Filter", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".wavesfilter", "", nullptr, &q2_settings.wavesfilter, 0, "filter all servermessages caused\nby wave commands!\n\n\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item q2_menu_teamplay_items[] = {
    {"Team Skin", MENU_ITEM_SETTING, MENU_VALUE_TEXT_OR_OFF, 0, "teamskin", "Insert new TeamSkin or off", nullptr, &q2_settings.teamskin, 0, "set a team skin\nwhen a team skin is set it will override\nthe skins of your team mates\nuse parameter off to turn it off!\n"},
    {"Enemy Skin", MENU_ITEM_SETTING, MENU_VALUE_TEXT_OR_OFF, 0, "enemyskin", "Insert new EnemySkin or off", nullptr, &q2_settings.enemyskin, 0, "set a enemy skin\nwhen a enemy skin is set it will override\nthe skins of your enemies\nuse parameter off to turn it off!\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item q2_menu_weapons_items[] = {
    {"Rocket Trail", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".rockettrail", "", nullptr, &q2_settings.rockettrail, 0, "remove the trail of the rockets\n\n\n\n"},
    {"Grenade Trail", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".grenadetrail", "", nullptr, &q2_settings.grenadetrail, 0, "remove the trail of the grenades\n\n\n\n"},
    {"Blaster Trail", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".blastertrail", "", nullptr, &q2_settings.blastertrail, 0, "remove the trail from the blaster\n\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Rocket2Grenade", MENU_ITEM_SETTING, MENU_VALUE_YES_NO, 0, ".rocket2grenade", "", nullptr, &q2_settings.rocket2grenade, 0, "change the Rocket to the Grenade trail\n\n\n\n"},
    {"", MENU_ITEM_SEPARATOR, 0, 0, nullptr, nullptr, nullptr, {}, 0, nullptr},
    {"Explosion Style", MENU_ITEM_SETTING, MENU_VALUE_CHOICE, 0, ".setexplosion", nullptr, q2_explosion_style_names, &q2_settings.explosion_style, 0, "change the explosion style of\nthe rockets\n\n\n"},
    {"back to Configuration Menu", MENU_ITEM_PAGE, 37, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Configuration Main Menu\n\n\n\n"},
};

constexpr Menu_Item menu_admin_clients_chat_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "Chat with the selected Client\n\n\n\n"},
};

constexpr Menu_Item menu_admin_clients_kick_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "Kick the selected Client\n\n\n\n"},
};

constexpr Menu_Item menu_admin_clients_ban_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "add/remove clients ip to the iplist\nand kick it!\nif it be added or removed depends on\nthe Firewalling settings!\n"},
};

constexpr Menu_Item menu_admin_clients_info_items[] = {
    {"", MENU_ITEM_PAGE, 4, 0x81, nullptr, nullptr, nullptr, {}, 0, "show more infos...\n\n\n\n"},
};

constexpr Menu_Item menu_admin_clients_back_items[] = {
    {"", MENU_ITEM_PAGE, 4, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Admin Menu\n\n\n\n"},
};

constexpr Menu_Item menu_admin_firewall_ban_items[] = {
    {"", MENU_ITEM_PAGE, 4, 0x81, nullptr, nullptr, nullptr, {}, 0, "list of banned ips\nuse your menu ins/del keys to edit it\n\n\n"},
};

constexpr Menu_Item menu_admin_firewall_allow_items[] = {
    {"", MENU_ITEM_PAGE, 4, 0x81, nullptr, nullptr, nullptr, {}, 0, "list of allowed ips\nuse your menu ins/del keys to edit it\n\n\n"},
};

constexpr Menu_Item menu_clients_chat_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "Chat with the selected Client\n\n\n\n"},
};

constexpr Menu_Item menu_clients_observe_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "Observe the selected Client\n\n\n\n"},
};

constexpr Menu_Item menu_clients_follow_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "connect to the server/proxy\nthe selected client is connected to\n\n\n"},
};

constexpr Menu_Item menu_clients_back_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, MAIN_MENU_RETURN_MESSAGE},
};

constexpr Menu_Item menu_scan_local_scan_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "Scan for local available Server\n\n\n\n"},
};

constexpr Menu_Item menu_scan_local_connect_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "Connect the selected Server\n\n\n\n"},
};

constexpr Menu_Item menu_scan_local_refresh_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "Refresh the selected Server\n\n\n\n"},
};

constexpr Menu_Item menu_scan_local_back_items[] = {
    {"", MENU_ITEM_PAGE, 0, 0x81, nullptr, nullptr, nullptr, {}, 0, "return to the Connect Menu\n\n\n\n"},
};

namespace {

// A page title, 36 columns: a bar of n line characters, the words in the
// coloured set, a bar of m; then its newlines. wide_space: the blank
// between the words is drawn as a coloured blank (0xA0).
constexpr std::array<char, menu_title_size> title(std::string_view words, int n, int m, int newlines,
                                                  bool wide_space = false)
{
    std::array<char, menu_title_size> t{};
    std::size_t at = 0;
    auto put = [&](int c) { t[at++] = static_cast<char>(c); };
    auto bar = [&](int length) {
        put(0x80);
        for (int i = 0; i < length; ++i)
            put(0x81);
        put(0x82);
    };
    bar(n);
    put(' ');
    for (char c : words)
        put(c == ' ' ? (wide_space ? 0xA0 : 0x20) : (static_cast<unsigned char>(c) | 0x80));
    put(' ');
    bar(m);
    for (int i = 0; i < newlines; ++i)
        put('\n');
    return t;
}

constexpr std::array<char, menu_title_size> untitled{};

template <std::size_t N>
constexpr u8 count(const Menu_Item (&)[N])
{
    return static_cast<u8>(N);
}

// The handler sets; the first two arguments of each are the page's rows.
template <std::size_t N>
constexpr Menu_Page main_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    return {count(items), t, items, menu_up, menu_down, menu_quiet_fkt, menu_quiet_fkt, menu_select,
            menu_quiet_fkt, menu_quiet_fkt, menu_home, menu_end, menu_quiet_fkt, menu_quiet_fkt, menu_help,
            menu_main_back};
}

template <std::size_t N>
constexpr Menu_Page plain_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    Menu_Page p = main_set(items, t);
    p.on_back = menu_back;
    return p;
}

template <std::size_t N>
constexpr Menu_Page info_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    return {count(items), t, items, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_select,
            menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt,
            menu_help, menu_back};
}

template <std::size_t N>
constexpr Menu_Page tabbed_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    return {count(items), t, items, menu_sub_up, menu_sub_down, menu_left, menu_right, menu_sub_select,
            menu_quiet_fkt, menu_quiet_fkt, menu_sub_home, menu_sub_end, menu_quiet_fkt, menu_quiet_fkt,
            menu_sub_help, menu_sub_back};
}

template <std::size_t N>
constexpr Menu_Page text_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    return {count(items), t, items, menu_text_up, menu_text_down, menu_left, menu_right, menu_sub_select,
            menu_text_pgup, menu_text_pgdown, menu_text_home, menu_text_end, menu_quiet_fkt, menu_quiet_fkt,
            menu_sub_help, menu_sub_back};
}

template <std::size_t N>
constexpr Menu_Page client_list_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    return {count(items), t, items, menu_sub_admin_clients_up, menu_sub_admin_clients_down,
            menu_admin_clients_left, menu_admin_clients_right, menu_sub_clients_select,
            menu_sub_admin_clients_pgup, menu_sub_admin_clients_pgdown, menu_sub_admin_clients_home,
            menu_sub_admin_clients_end, menu_quiet_fkt, menu_quiet_fkt, menu_admin_clients_help,
            menu_sub_clients_back};
}

template <std::size_t N>
constexpr Menu_Page admin_client_list_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    Menu_Page p = client_list_set(items, t);
    p.on_select = menu_sub_admin_clients_select;
    p.on_back = menu_sub_admin_clients_back;
    return p;
}

template <std::size_t N>
constexpr Menu_Page scan_list_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    return {count(items), t, items, menu_scan_local_up, menu_scan_local_down, menu_admin_clients_left,
            menu_admin_clients_right, menu_scan_local_select, menu_scan_local_pgup, menu_scan_local_pgdown,
            menu_scan_local_home, menu_scan_local_end, menu_quiet_fkt, menu_quiet_fkt, menu_admin_clients_help,
            menu_scan_local_back};
}

template <std::size_t N>
constexpr Menu_Page firewall_set(const Menu_Item (&items)[N], std::array<char, menu_title_size> t)
{
    return {count(items), t, items, menu_sub_admin_firewall_up, menu_sub_admin_firewall_down, menu_left,
            menu_right, menu_sub_admin_firewall_select, menu_sub_admin_firewall_pgup,
            menu_sub_admin_firewall_pgdown, menu_sub_admin_firewall_home, menu_sub_admin_firewall_end,
            menu_sub_admin_firewall_ins, menu_sub_admin_firewall_del, menu_sub_help,
            menu_sub_admin_firewall_back};
}

// Pages only ever shown under a tab: their keys reach the tabbed page.
template <std::size_t N>
constexpr Menu_Page quiet_set(const Menu_Item (&items)[N])
{
    return {count(items), untitled, items, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt,
            menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt,
            menu_quiet_fkt, menu_quiet_fkt, menu_quiet_fkt};
}

} // namespace

constexpr std::array<Menu_Page, menu_page_count> menus = {{
    main_set(menu_main_items, title("Wexal2 V0.50", 9, 9, 2)),                     // 0
    plain_set(menu_connect_items, title("Connect Menu", 9, 9, 2)),                 // 1
    client_list_set(menu_clients_items, title("Clients List", 9, 9, 1)),           // 2
    tabbed_set(q2_menu_settings_items, title("Quake2 Proxy", 9, 9, 1, true)),      // 3
    tabbed_set(menu_admin_items, title("Admin Menu", 10, 10, 1)),                  // 4
    text_set(menu_help_items, title("Help Menu", 10, 11, 1)),                      // 5
    info_set(menu_info_items, title("Info", 13, 13, 2)),                           // 6
    quiet_set(menu_admin_misc_items),                                              // 7
    quiet_set(menu_admin_q2_items),                                                // 8
    quiet_set(menu_admin_qw_items),                                                // 9
    quiet_set(menu_help_main_items),                                               // 10
    quiet_set(menu_help_commands_items),                                           // 11
    quiet_set(menu_help_font_items),                                               // 12
    quiet_set(menu_help_messages_items),                                           // 13
    quiet_set(menu_admin_fw_items),                                                // 14
    plain_set(menu_admin_mark_items, title("Mark Menu", 10, 11, 2)),               // 15
    quiet_set(menu_admin_hl_items),                                                // 16
    admin_client_list_set(menu_admin_clients_items, title("Clients List", 9, 9, 1)),  // 17
    quiet_set(menu_admin_clients_chat_items),                                      // 18
    quiet_set(menu_admin_clients_kick_items),                                      // 19
    quiet_set(menu_admin_clients_ban_items),                                       // 20
    quiet_set(menu_admin_clients_info_items),                                      // 21
    quiet_set(menu_admin_clients_back_items),                                      // 22
    firewall_set(menu_admin_firewall_items, title("Firewalling", 9, 10, 1)),       // 23
    quiet_set(menu_admin_firewall_main_items),                                     // 24
    quiet_set(menu_admin_firewall_ban_items),                                      // 25
    quiet_set(menu_admin_firewall_allow_items),                                    // 26
    quiet_set(menu_admin_q3a_items),                                               // 27
    quiet_set(menu_clients_chat_items),                                            // 28
    quiet_set(menu_clients_observe_items),                                         // 29
    quiet_set(menu_clients_follow_items),                                          // 30
    quiet_set(menu_clients_back_items),                                            // 31
    scan_list_set(menu_scan_local_items, title("Scan Local", 10, 10, 1)),          // 32
    quiet_set(menu_scan_local_scan_items),                                         // 33
    quiet_set(menu_scan_local_connect_items),                                      // 34
    quiet_set(menu_scan_local_refresh_items),                                      // 35
    quiet_set(menu_scan_local_back_items),                                         // 36
    plain_set(qw_menu_settings_main_items, title("Configuration Menu", 6, 6, 2, true)),  // 37
    tabbed_set(menu_client_settings_items, title("Configuration Menu", 6, 6, 1, true)),  // 38
    tabbed_set(qw_menu_settings_items, title("QuakeWorld Proxy", 7, 7, 1, true)),  // 39
    quiet_set(menu_client_settings_misc_items),                                    // 40
    quiet_set(menu_client_settings_clock_items),                                   // 41
    quiet_set(menu_client_settings_chat_items),                                    // 42
    quiet_set(menu_client_settings_triggers_items),                                // 43
    quiet_set(q2_menu_misc_items),                                                 // 44
    quiet_set(q2_menu_filters_items),                                              // 45
    quiet_set(q2_menu_teamplay_items),                                             // 46
    quiet_set(q2_menu_weapons_items),                                              // 47
    quiet_set(qw_menu_misc_items),                                                 // 48
    quiet_set(qw_menu_filters_items),                                              // 49
    quiet_set(qw_menu_teamplay_items),                                             // 50
    quiet_set(qw_menu_weapons_items),                                              // 51
}};

const Menu_Item* menu_page_items(int page, u8 game)
{
    if (page < 0 || page >= menu_page_count)
        return nullptr;
    if (page == menu_configuration_page && game == 1)
        return q2_menu_settings_main_items;
    return menus[static_cast<std::size_t>(page)].items;
}
