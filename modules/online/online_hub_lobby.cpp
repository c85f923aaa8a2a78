// The hub's lobbies: create, destroy, join, leave, update, details and search for signed-in
// users, the member and update notifications, and the lobby and member control lines.
#include <algorithm>
#include <cstdio>

#include "modules/online/online_hub.h"
#include "server/online_sdk.h"

namespace {
// Keeps the lobby table in lobbies_ and changes it for two kinds of caller. LobbyRequest checks
// what a signed-in user may do, carries it out and returns a result code, with any answer written
// into reply; LobbyControl works on the same table from the words of a control line, with looser
// checks. Both hand departures to RemoveMember, which goes on to CloseLobby when the owner leaves,
// and TellMembers passes membership changes on as notifications. Either removal can erase the
// lobby, so a reference or iterator to it must not be used afterwards.
constexpr const char *kDefaultBucket = "vorthane-36-0";

bool member_of(const OnlineHub::lobby_t &l, uint64_t user) {
    return std::find(l.members.begin(), l.members.end(), user) != l.members.end();
}

// Sets or replaces an attribute by key, keeping the order first set.
void set_attribute(std::vector<hub_attribute_t> &attributes, const hub_attribute_t &a) {
    for (hub_attribute_t &have : attributes) {
        if (have.key == a.key) {
            have = a;
            return;
        }
    }
    attributes.push_back(a);
}
}  // namespace

// Null for an unknown id. The pointer leads into the map itself, so it holds while other lobbies
// come and go but dangles once this one is erased.
const OnlineHub::lobby_t *OnlineHub::Lobby(const std::string &id) const {
    auto it = lobbies_.find(id);
    return it == lobbies_.end() ? nullptr : &it->second;
}

// The ids are copies, so a caller can remove lobbies while it walks the list.
std::vector<std::string> OnlineHub::LobbyIds() const {
    std::vector<std::string> ids;
    for (const auto &[id, l] : lobbies_)
        ids.push_back(id);
    return ids;
}

// Builds the wire form, with user numbers turned into text. Members keep their joining order, and
// a change of owner does not reorder them, so the owner need not come first.
hub_lobby_t OnlineHub::Record(const lobby_t &l) const {
    hub_lobby_t r;
    r.id = l.id;
    r.owner = UserText(l.owner);
    r.bucket = l.bucket;
    r.permission = l.permission;
    r.max_members = l.max_members;
    for (uint64_t m : l.members)
        r.members.push_back(UserText(m));
    r.attributes = l.attributes;
    return r;
}

// Leaves the member list alone: callers add or remove the member themselves and name in except the
// one user who is not to be told.
void OnlineHub::TellMembers(const lobby_t &l, uint64_t member, int32_t status, uint64_t except) {
    for (uint64_t m : l.members) {
        if (m == except)
            continue;
        hub_msg_t msg;
        msg.op = HUB_MEMBER_STATUS;
        msg.text[0] = l.id;
        msg.text[1] = UserText(member);
        msg.num[0] = status;
        Notify(m, std::move(msg));
    }
}

void OnlineHub::CloseLobby(const std::string &id) {
    auto it = lobbies_.find(id);
    if (it == lobbies_.end())
        return;
    // The lobby is moved out before the erase so that its members can still be told. RemoveMember
    // passes the id stored inside this very element, so the id parameter must not be read from
    // here on.
    const lobby_t l = std::move(it->second);
    lobbies_.erase(it);
    // The owner is both the subject of the notification and the one left out: with owner 1 and
    // members 1, 2 and 3, users 2 and 3 are told.
    TellMembers(l, l.owner, SDK_MEMBER_CLOSED, l.owner);
}

// An owner who goes closes the lobby (no host migration); anyone else is one member fewer.
void OnlineHub::RemoveMember(lobby_t &l, uint64_t member, int32_t status) {
    if (member == l.owner) {
        CloseLobby(l.id);
        // l was erased by the call above, so nothing may touch it before returning.
        return;
    }
    std::erase(l.members, member);
    TellMembers(l, member, status, member);
}

void OnlineHub::UserGone(uint64_t user) {
    // Removing an owner erases a lobby from the map, so the walk goes over a copy of the ids and
    // looks each one up again.
    for (const std::string &id : LobbyIds()) {
        auto it = lobbies_.find(id);
        if (it != lobbies_.end() && member_of(it->second, user))
            RemoveMember(it->second, user, 2);
    }
}

// Any result but success leaves the lobbies unchanged, because each case finishes its checks
// before its first change.
int32_t OnlineHub::LobbyRequest(connection_t &c, const hub_msg_t &request, hub_msg_t *reply) {
    if (!Hub_OpIsRequest(request.op))
        return HUB_INVALID_PARAMETERS;
    if (!c.user)
        return SDK_INVALID_USER;
    const std::string &id = request.text[0];
    auto found = lobbies_.find(id);
    // Creating and searching carry a bucket in text[0], and an update carries its id inside the
    // data, so those cases do not use l.
    lobby_t *l = found == lobbies_.end() ? nullptr : &found->second;
    switch (request.op) {
    case HUB_CREATE_LOBBY: {
        if (request.num[0] < 1 || request.num[0] > HUB_MAX_MEMBERS || request.num[1] < 0 ||
            request.num[1] > SDK_PERMISSION_INVITE_ONLY || request.text[0].empty() ||
            request.text[0].size() > HUB_MAX_TEXT)
            return HUB_INVALID_PARAMETERS;
        char text[32];
        // The number is taken only after the checks, so a refused request uses none up. Zero
        // padding makes the map's text order match creation order up to lobby-999999; the control
        // line draws on the same counter.
        snprintf(text, sizeof(text), "lobby-%06llu", static_cast<unsigned long long>(next_lobby_++));
        lobby_t made;
        made.id = text;
        made.owner = c.user;
        made.bucket = request.text[0];
        made.permission = static_cast<int32_t>(request.num[1]);
        made.max_members = static_cast<uint32_t>(request.num[0]);
        made.members.push_back(c.user);
        lobbies_[made.id] = made;
        reply->text[0] = made.id;
        return SDK_SUCCESS;
    }
    case HUB_DESTROY_LOBBY:
        if (!l)
            return SDK_NOT_FOUND;
        if (l->owner != c.user)
            return HUB_ACCESS_DENIED;
        reply->text[0] = id;
        CloseLobby(id);
        return SDK_SUCCESS;
    case HUB_JOIN_LOBBY:
        if (!l)
            return SDK_NOT_FOUND;
        reply->text[0] = id;
        // Comes before the permission and limit checks, so joining again succeeds even in a full
        // or closed-off lobby, and nobody is told twice.
        if (member_of(*l, c.user))
            return SDK_SUCCESS;
        if (l->permission != SDK_PERMISSION_PUBLIC_ADVERTISED)
            return HUB_ACCESS_DENIED;
        if (l->members.size() >= l->max_members)
            return HUB_LOBBY_FULL;
        TellMembers(*l, c.user, SDK_MEMBER_JOINED, c.user);
        l->members.push_back(c.user);
        return SDK_SUCCESS;
    case HUB_LEAVE_LOBBY:
        // A user who is not a member gets the same answer as for a lobby that does not exist.
        if (!l || !member_of(*l, c.user))
            return SDK_NOT_FOUND;
        reply->text[0] = id;
        RemoveMember(*l, c.user, 1);
        return SDK_SUCCESS;
    case HUB_UPDATE_LOBBY: {
        std::vector<hub_lobby_t> change;
        // The change arrives as a lobby record holding only what is to be altered, and exactly one
        // record is accepted.
        if (!Hub_DecodeLobbies(request.data, &change) || change.size() != 1)
            return HUB_INVALID_PARAMETERS;
        const hub_lobby_t &m = change[0];
        auto target = lobbies_.find(m.id);
        if (target == lobbies_.end())
            return SDK_NOT_FOUND;
        lobby_t &t = target->second;
        reply->text[0] = m.id;
        if (t.owner != c.user)
            return HUB_ACCESS_DENIED;
        // A permission of -1 and a limit of 0 mean no change. A new limit may not fall below the
        // present membership: with four members, 3 is refused, while 4 is accepted and leaves no
        // free slot.
        if ((m.permission != -1 && (m.permission < 0 || m.permission > SDK_PERMISSION_INVITE_ONLY)) ||
            (m.max_members && (m.max_members > HUB_MAX_MEMBERS || m.max_members < t.members.size())))
            return HUB_INVALID_PARAMETERS;
        // All attributes are checked before anything is written, so one bad entry refuses the
        // whole update instead of leaving it half applied.
        for (const hub_attribute_t &a : m.attributes)
            if (a.key.empty() || (a.type != SDK_ATTRIBUTE_INT64 && a.type != SDK_ATTRIBUTE_STRING))
                return HUB_INVALID_PARAMETERS;
        if (m.permission != -1)
            t.permission = m.permission;
        if (m.max_members)
            t.max_members = m.max_members;
        for (const hub_attribute_t &a : m.attributes) {
            if (t.attributes.size() >= HUB_MAX_ATTRIBUTES)
                break;
            set_attribute(t.attributes, a);
        }
        for (uint64_t member : t.members) {
            if (member == c.user)
                continue;
            hub_msg_t msg;
            msg.op = HUB_LOBBY_UPDATE;
            msg.text[0] = t.id;
            Notify(member, std::move(msg));
        }
        return SDK_SUCCESS;
    }
    case HUB_LOBBY_DETAILS:
        if (!l || !member_of(*l, c.user))
            return SDK_NOT_FOUND;
        // Sent as a list of one, the same encoding that a search uses.
        Hub_EncodeLobbies({Record(*l)}, &reply->data);
        return SDK_SUCCESS;
    case HUB_SEARCH: {
        const int64_t least_free = request.num[0];
        // A limit of zero or less ends the loop at once and gives an empty but successful result.
        const int64_t limit = std::min<int64_t>(request.num[1], HUB_MAX_LOBBIES);
        std::vector<hub_lobby_t> found_lobbies;
        for (const auto &[lobby_id, each] : lobbies_) {
            if (static_cast<int64_t>(found_lobbies.size()) >= limit)
                break;
            if (!request.text[0].empty() && each.bucket != request.text[0])
                continue;
            // Signed on purpose: a control line can make a lobby with max=2 and members=5, which
            // has -3 free slots, and unsigned arithmetic would turn that into a huge number.
            const int64_t free_slots = static_cast<int64_t>(each.max_members) - static_cast<int64_t>(each.members.size());
            // A negative least_free switches this filter off. A value of 0 still lets exactly full
            // lobbies through, but not overfilled ones.
            if (least_free >= 0 && free_slots < least_free)
                continue;
            found_lobbies.push_back(Record(each));
        }
        Hub_EncodeLobbies(found_lobbies, &reply->data);
        return SDK_SUCCESS;
    }
    default:
        return HUB_INVALID_PARAMETERS;
    }
}

// Needs at least one word. Anything other than "member" in w[0] is taken as a lobby line, and the
// reason for a failure is stored only when error is not null.
bool OnlineHub::LobbyControl(const std::vector<std::string> &w, std::string *error) {
    auto fail = [error](const char *why) {
        if (error)
            *error = why;
        return false;
    };
    long long n = 0;
    if (w[0] == "member") {
        uint64_t user = 0;
        // The word count is tested before w[1] is read; a wrong count is then reported as a usage
        // error, ahead of the missing lobby.
        auto it = w.size() == 4 ? lobbies_.find(w[1]) : lobbies_.end();
        if (w.size() != 4 || !ParseUser(w[2], &user) || !Hub_ParseInt(w[3], &n) || n < 0 || n > 5)
            return fail("usage: member <lobby> <user> <status 0..5>");
        if (it == lobbies_.end())
            return fail("no such lobby");
        lobby_t &l = it->second;
        switch (n) {
        case SDK_MEMBER_JOINED:
            // The member limit applies here as in a join request, but the lobby's permission is
            // not looked at.
            if (member_of(l, user) || l.members.size() >= l.max_members)
                return fail("already a member, or the lobby is full");
            TellMembers(l, user, SDK_MEMBER_JOINED, user);
            l.members.push_back(user);
            return true;
        case 4:
            if (!member_of(l, user))
                return fail("not a member");
            // The former owner stays on as an ordinary member, and the lobby now closes when the
            // new owner goes.
            l.owner = user;
            TellMembers(l, user, 4, 0);
            return true;
        case SDK_MEMBER_CLOSED:
            // The user on the line is parsed but need not be a member; the notification names the
            // owner.
            CloseLobby(l.id);
            return true;
        default:
            if (!member_of(l, user))
                return fail("not a member");
            RemoveMember(l, user, static_cast<int32_t>(n));
            return true;
        }
    }

    lobby_t l;
    l.bucket = kDefaultBucket;
    l.max_members = 8;
    long long members = 1;
    for (size_t i = 1; i < w.size(); ++i) {
        const std::string &word = w[i];
        // Splits at the first equals sign, so "s:note=a=b" sets the key "note" to "a=b".
        const size_t eq = word.find('=');
        if (eq == std::string::npos)
            return fail("lobby options are <name>=<value>");
        const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
        if (name == "owner") {
            if (!ParseUser(value, &l.owner))
                return fail("owner=<user>");
        } else if (name == "bucket") {
            if (value.size() > HUB_MAX_TEXT)
                return fail("bucket too long");
            l.bucket = value;
        } else if (name == "permission" || name == "max" || name == "members") {
            // One range serves all three options, so a permission outside what a create request
            // accepts can be set here.
            if (!Hub_ParseInt(value, &n) || n < 0 || n > HUB_MAX_MEMBERS)
                return fail("permission, max and members take 0..64");
            if (name == "permission")
                l.permission = static_cast<int32_t>(n);
            else if (name == "max")
                l.max_members = static_cast<uint32_t>(n);
            else
                members = n;
        } else if (name.size() > 2 && (name.compare(0, 2, "i:") == 0 || name.compare(0, 2, "s:") == 0)) {
            hub_attribute_t a;
            a.key = name.substr(2);
            if (a.key.size() > HUB_MAX_KEY || value.size() > HUB_MAX_TEXT)
                return fail("attribute key or value too long");
            if (name[0] == 'i') {
                if (!Hub_ParseInt(value, &n))
                    return fail("i:<key>=<whole number>");
                a.type = SDK_ATTRIBUTE_INT64;
                a.number = n;
            } else {
                a.type = SDK_ATTRIBUTE_STRING;
                a.text = value;
            }
            if (l.attributes.size() >= HUB_MAX_ATTRIBUTES)
                return fail("too many attributes");
            set_attribute(l.attributes, a);
        } else {
            return fail("lobby options: owner bucket permission max members i:<key> s:<key>");
        }
    }
    if (members < 1)
        return fail("a lobby has its owner as a member");
    // Made-up users and the lobby number are taken only once every option has passed, so a
    // rejected line uses up neither.
    if (!l.owner)
        l.owner = next_made_up_++;
    l.members.push_back(l.owner);
    // The count includes the owner, so members=3 adds two made-up users. It is not compared with
    // max.
    while (static_cast<long long>(l.members.size()) < members)
        l.members.push_back(next_made_up_++);
    char text[32];
    snprintf(text, sizeof(text), "lobby-%06llu", static_cast<unsigned long long>(next_lobby_++));
    l.id = text;
    if (log_)
        log_("hub: lobby " + l.id + " owner " + UserText(l.owner));
    // std::move only casts, so l.id is still whole when it is used as the key; the log line above
    // has to come first because l is emptied here.
    lobbies_[l.id] = std::move(l);
    return true;
}
