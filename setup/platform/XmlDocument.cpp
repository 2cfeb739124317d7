#include "setup/platform/XmlDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "compat/WritableFile.h"
#include "compat/XmlEvents.h"
#include "setup/platform/TextConversions.h"

// The element itself. Parents own their children; a child knows its parent
// and its document's root without owning them, so a detached subtree that
// nobody views any more is freed instead of kept alive by a cycle.
class XmlNode::XmlNodeImpl {
public:
    std::string name;
    std::string text;
    std::map<std::string, std::string> attributes;
    std::vector<std::shared_ptr<XmlNodeImpl>> children;
    std::weak_ptr<XmlNodeImpl> parent;
    std::weak_ptr<XmlNodeImpl> root;

    XmlNodeImpl() = default;
    explicit XmlNodeImpl(std::string n) : name(std::move(n)) {}
    ~XmlNodeImpl() { Clear(); }

    // Empties this element and every element below it. Iterative, so that a
    // deeply nested tree neither overflows the stack here nor in the
    // destructors that follow (every element is emptied before it is freed).
    void Clear()
    {
        std::vector<std::shared_ptr<XmlNodeImpl>> all;
        std::vector<XmlNodeImpl*> pending{this};
        while (!pending.empty()) {
            XmlNodeImpl* node = pending.back();
            pending.pop_back();
            for (auto& child : node->children) {
                all.push_back(child);
                pending.push_back(child.get());
            }
        }
        Reset();
        for (auto& node : all)
            node->Reset();
    }

private:
    void Reset()
    {
        name.clear();
        text.clear();
        attributes.clear();
        children.clear();
        parent.reset();
        root.reset();
    }
};

class XmlDocument::XmlDocumentImpl {
public:
    std::shared_ptr<XmlNode::XmlNodeImpl> root;

    ~XmlDocumentImpl()
    {
        if (root)
            root->Clear();
        root.reset();
    }
};

// ---------------------------------------------------------------------------
// XmlNode

XmlNode::XmlNode(const XmlDocument& document)
    : m_document(const_cast<XmlDocument*>(&document)), m_impl(document.m_impl->root)
{
}

XmlNode::XmlNode(XmlDocument* document, const std::string& name)
    : m_document(document), m_impl(std::make_shared<XmlNodeImpl>(name))
{
    if (document && document->m_impl)
        m_impl->root = document->m_impl->root;
}

XmlNode::XmlNode(XmlDocument* document, std::shared_ptr<XmlNodeImpl> impl)
    : m_document(document), m_impl(std::move(impl))
{
}

XmlNode::~XmlNode() = default;

std::string XmlNode::GetName() const
{
    return m_impl->name;
}

std::string XmlNode::GetText() const
{
    return m_impl->text;
}

void XmlNode::SetText(const std::string& text)
{
    m_impl->text = text;
}

std::string XmlNode::GetAttribute(const std::string& name) const
{
    const auto it = m_impl->attributes.find(name);
    return it == m_impl->attributes.end() ? std::string() : it->second;
}

void XmlNode::SetAttribute(const std::string& name, const std::string& value)
{
    if (!name.empty())
        m_impl->attributes[name] = value;
}

XmlNode XmlNode::AppendChild(const XmlNode& child)
{
    const auto& node = child.m_impl;
    bool inTree = !node->parent.expired() || node->root.lock() == node || node == m_impl;
    // Appending an element below itself would make the tree a cycle; only an
    // element with children can be an ancestor.
    if (!node->children.empty())
        for (auto up = m_impl->parent.lock(); up && !inTree; up = up->parent.lock())
            inTree = up == node;
    if (inTree)
        throw XmlException("Attempt to append child node already in DOM");
    m_impl->children.push_back(node);
    node->parent = m_impl;
    return XmlNode(child.m_document, node);
}

std::vector<XmlNode> XmlNode::GetChildren() const
{
    std::vector<XmlNode> out;
    out.reserve(m_impl->children.size());
    for (const auto& child : m_impl->children)
        out.push_back(XmlNode(m_document, child));
    return out;
}

// ---------------------------------------------------------------------------
// XmlDocument

XmlDocument::XmlDocument() : m_impl(std::make_shared<XmlDocumentImpl>()) {}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::Create(const std::string& rootName, std::shared_ptr<XmlDocument>& document)
{
    if (rootName.empty())
        throw XmlException("Invalid root element name");
    std::shared_ptr<XmlDocument> created(new XmlDocument());
    auto root = std::make_shared<XmlNode::XmlNodeImpl>(rootName);
    root->root = root;
    created->m_impl->root = std::move(root);
    document = std::move(created);
    return true;
}

namespace {

// Builds the tree from the parser's events. Whatever fails for one element
// or text piece drops just that piece, never the parse.
class TreeBuilder : public compat::XmlEventHandler {
public:
    std::shared_ptr<XmlDocument> document;

    bool StartElement(const std::string& name, const std::vector<compat::XmlEventAttribute>& attributes) override
    {
        try {
            std::shared_ptr<XmlDocument> created;
            if (!document)
                XmlDocument::Create(name, created);
            XmlDocument* owner = created ? created.get() : document.get();
            XmlNode node = created ? XmlNode(*created) : XmlNode(owner, name);
            for (const auto& [key, value] : attributes)
                node.SetAttribute(key, value);
            if (created)
                document = std::move(created);
            if (!m_open.empty()) {
                try {
                    m_open.back().node.AppendChild(node);
                } catch (...) {
                }
            }
            m_open.push_back(Open{node, {}});
            return true;
        } catch (...) {
            return false;
        }
    }

    void EndElement() override
    {
        if (m_open.empty())
            return;
        Open& top = m_open.back();
        try {
            if (!top.text.empty())
                top.node.SetText(top.text);
        } catch (...) {
        }
        m_open.pop_back();
    }

    void Text(const std::string& text, bool) override
    {
        if (m_open.empty())
            return;
        try {
            m_open.back().text += text;
        } catch (...) {
        }
    }

private:
    struct Open {
        XmlNode node;
        std::string text;  // every run so far, set when the element ends
    };
    std::vector<Open> m_open;
};

}  // namespace

bool XmlDocument::Parse(const std::string& text, std::shared_ptr<XmlDocument>& document)
{
    CreateCFString(text);  // throws for text that is not UTF-8
    TreeBuilder builder;
    if (!compat::ParseXmlEvents(text.data(), text.size(), builder) || !builder.document)
        return false;
    document = std::move(builder.document);
    return true;
}

bool XmlDocument::Load(const std::string& path, std::shared_ptr<XmlDocument>& document)
{
    CreateCFString(path);  // throws for a path that is not UTF-8
    TreeBuilder builder;
    if (!compat::ParseXmlFileEvents(path, builder) || !builder.document)
        return false;
    document = std::move(builder.document);
    return true;
}

namespace {

// Creates `prefix` + a unique suffix exclusively with `mode` (the umask
// applies). The process-wide umask is never changed: other threads may be
// creating files at the same moment.
int CreateTemporary(const std::string& prefix, mode_t mode, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.%llx", static_cast<long>(::getpid()), counter.fetch_add(1),
                      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
        name = prefix + suffix;
        const int fd = compat::OpenForWriting(name, O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes `bytes` to a new file next to `target` and moves it over the target,
// so a failed write never leaves a half-written document behind. Where no new
// file may be made in that folder, the target is rewritten in place.
bool ReplaceFile(const std::string& path, const std::string& bytes)
{
    std::string target = path;
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Write through the link, like an ordinary open would.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            target = resolved;
    }
    struct stat targetStat {};
    const bool targetExists = ::stat(target.c_str(), &targetStat) == 0;
    if (targetExists && S_ISDIR(targetStat.st_mode))
        return false;

    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A new document gets 0666 less the umask from the kernel, like any new
    // file; a replacement starts private and takes the old file's mode below.
    std::string temp;
    const int fd = CreateTemporary(folder + "." + base.substr(0, 200), targetExists ? 0600 : 0666, temp);
    if (fd < 0) {
        if (errno != EACCES && errno != EPERM && errno != EROFS)
            return false;
        const int direct = compat::OpenForWriting(target, O_CREAT | O_TRUNC, 0666);
        if (direct < 0)
            return false;
        const bool ok = compat::WriteAll(direct, bytes.data(), bytes.size());
        return ::close(direct) == 0 && ok;
    }
    bool ok = true;
    if (targetExists) {
        // The replacement keeps the old file's owner (a user's file rewritten by
        // root stays the user's); without the right to do so it becomes ours.
        [[maybe_unused]] const int owned = ::fchown(fd, targetStat.st_uid, targetStat.st_gid);
        ok = ::fchmod(fd, targetStat.st_mode & 07777) == 0;
    }
    ok = ok && compat::WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool Serialise(const XmlNode::XmlNodeImpl& root, std::string& out)
{
    compat::XmlWriter writer;
    // Iterative walk: (element, index of the next child to write).
    std::vector<std::pair<const XmlNode::XmlNodeImpl*, std::size_t>> stack;
    auto open = [&](const XmlNode::XmlNodeImpl& node) {
        std::vector<compat::XmlEventAttribute> attributes(node.attributes.begin(), node.attributes.end());
        if (!writer.StartElement(node.name, attributes) || !writer.Text(node.text))
            return false;
        stack.emplace_back(&node, 0);
        return true;
    };
    if (!open(root))
        return false;
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->children.size()) {
            const XmlNode::XmlNodeImpl& child = *node->children[next++];
            if (!open(child))
                return false;
        } else {
            writer.EndElement();
            stack.pop_back();
        }
    }
    if (!writer.Complete())
        return false;
    out = writer.Result();
    return true;
}

}  // namespace

bool XmlDocument::Save(const std::string& path, bool overwrite) const
{
    struct stat st {};
    if (path.empty() || (!overwrite && ::lstat(path.c_str(), &st) == 0))
        return false;
    if (!m_impl->root)
        return false;
    std::string bytes;
    if (!Serialise(*m_impl->root, bytes))
        return false;
    return ReplaceFile(path, bytes);
}

bool XmlDocument::Serialize(std::string& out) const
{
    std::string bytes;
    if (!m_impl->root || !Serialise(*m_impl->root, bytes))
        return false;
    out.swap(bytes);
    return true;
}
