#include "ChildCommand.h"
#include "MenuBarSession.h"
#include "XScreenshot.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using kestrowave::Menu;
using kestrowave::MenuComponent;
using menubarsession::filesBelow;
using menubarsession::gainIn;
using menubarsession::runLoopUntil;
using menubarsession::Session;
using menubarsession::settle;

namespace
{
/** The plug-in's window as a host shows it: a top-level window holding the menu bar. Like a
    plug-in's view inside a host, it has no title bar of the window manager's. */
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::Component& content)
        : juce::DocumentWindow ("Marlune", juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar (false);
        setContentNonOwned (&content, true);
        setTopLeftPosition (60, 60);
        setVisible (true);
    }

    void closeButtonPressed() override {}
};

/** Real input through the X server, as a user's mouse and keyboard give it. */
void xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command ("xdotool");
    command.addArray (arguments);
    ChildCommand process;
    ASSERT_TRUE (process.start (command, 0)) << "xdotool is needed for the window tests";
    ASSERT_TRUE (process.waitForProcessToFinish (10000));
    ASSERT_EQ (process.getExitCode(), 0) << command.joinIntoString (" ");
}

juce::uint64 windowIdOf (const juce::ComponentPeer& peer)
{
    return static_cast<juce::uint64> (reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()));
}

/** Whether the window manager has taken the window: it frames a window once it manages it. */
bool isFramedByTheWindowManager (juce::uint64 window)
{
    juce::ChildProcess xprop;
    return xprop.start (juce::StringArray { "xprop", "-id", juce::String (window), "_NET_FRAME_EXTENTS" })
           && xprop.readAllProcessOutput().contains ("_NET_FRAME_EXTENTS(CARDINAL) = ");
}

/** Clicks the middle of a component. The point is given relative to its top-level window, which
    the X server places: a window manager may still be moving a new window when JUCE believes it
    is in place. */
void clickOn (const juce::Component& component)
{
    auto* peer = component.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto window = windowIdOf (*peer);
    const auto centre = (peer->getComponent().getLocalArea (&component, component.getLocalBounds()).toDouble().getCentre()
                         * peer->getPlatformScaleFactor()).roundToInt();

    xdotool ({ "windowmap", "--sync", juce::String (window) });

    // The window manager places a new window before it frames it; until then a click can land
    // where the window is not yet.
    ASSERT_TRUE (runLoopUntil ([window] { return isFramedByTheWindowManager (window); }))
        << "the window manager never took the window";

    // From a corner first: a synchronous move to where the pointer already is never returns.
    xdotool ({ "mousemove", "0", "0", "mousemove", "--sync", "--window", juce::String (window), juce::String (centre.x), juce::String (centre.y), "click", "1" });
}

void type (const juce::String& text)
{
    xdotool ({ "type", "--delay", "20", text });
}

juce::Component* findDescendant (juce::Component& root, const std::function<bool (juce::Component&)>& matches)
{
    if (matches (root))
        return &root;

    for (auto* child : root.getChildren())
        if (auto* found = findDescendant (*child, matches))
            return found;

    return nullptr;
}

/** The first component, at any depth, of a visible window on the desktop that matches.
    Visibility is JUCE's own flag, which asks the X server nothing. */
juce::Component* findOnDesktop (const std::function<bool (juce::Component&)>& matches)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window != nullptr && window->isVisible())
            if (auto* found = findDescendant (*window, matches))
                return found;

    return nullptr;
}

template <typename Type>
Type* findOnDesktop()
{
    return dynamic_cast<Type*> (findOnDesktop ([] (juce::Component& c) { return dynamic_cast<Type*> (&c) != nullptr; }));
}

juce::Button* buttonIn (juce::Component& root, const juce::String& text)
{
    return dynamic_cast<juce::Button*> (findDescendant (root, [&] (juce::Component& c)
    {
        auto* button = dynamic_cast<juce::TextButton*> (&c);
        return button != nullptr && button->getButtonText() == text;
    }));
}

juce::FileBrowserComponent* browserIn (juce::Component& panel)
{
    return dynamic_cast<juce::FileBrowserComponent*> (findDescendant (panel, [] (juce::Component& c)
    {
        return dynamic_cast<juce::FileBrowserComponent*> (&c) != nullptr;
    }));
}

/** Clicks a button of a box once the box's window holds it. JUCE sizes the box again as it shows
    it; a busy window manager answers that with the box's earlier, smaller size, which JUCE takes
    for the window's own without laying the box out again, so its buttons lie outside it. Once
    the window manager has taken the window it keeps a size it is asked for: until the X server's
    window has the box's size and holds the button, the box is laid out again, every 100 ms. */
void clickInBox (juce::AlertWindow& box, const juce::String& text)
{
    auto* button = buttonIn (box, text);
    ASSERT_NE (button, nullptr) << text;
    auto* peer = box.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto window = windowIdOf (*peer);
    ASSERT_TRUE (runLoopUntil ([window] { return isFramedByTheWindowManager (window); }))
        << "the window manager never took the box's window";

    const auto buttonArea = [&box, button] { return box.getLocalArea (button, button->getLocalBounds()); };
    const auto holdsTheButton = [&]
    {
        return box.getLocalBounds().contains (buttonArea())
               && xscreen::windowArea (window).withZeroOrigin()
                      == (box.getLocalBounds().toFloat() * peer->getPlatformScaleFactor()).getSmallestIntegerContainer();
    };

    int check = 0;
    ASSERT_TRUE (runLoopUntil ([&]
    {
        if (holdsTheButton())
            return true;

        if (check++ % 20 == 0)
            box.sendLookAndFeelChange();

        return false;
    })) << "the box's window (" << box.getLocalBounds().toString() << ", on the X server "
        << xscreen::windowArea (window).toString() << ") does not hold its " << text << " button ("
        << buttonArea().toString() << ")";
    clickOn (*button);
}

/** The popup entry with this text, on whatever popup window shows it. */
juce::Component* popupEntry (const juce::String& text)
{
    return findOnDesktop ([&] (juce::Component& c)
    {
        auto* handler = c.getAccessibilityHandler();
        return handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem && handler->getTitle() == text;
    });
}

/** Chooses a popup entry as assistive technology does, through the entry's own actions: the
    same path through the popup as a click, without racing the pointer against the popup's own
    timer. */
void choose (const juce::String& entry, juce::AccessibilityActionType action)
{
    auto* item = popupEntry (entry);
    ASSERT_NE (item, nullptr) << entry;
    ASSERT_TRUE (item->getAccessibilityHandler()->getActions().invoke (action)) << entry;
}

/** A session with the real desktop: JUCE's own file browser and alert windows. */
class WindowSession
{
public:
    explicit WindowSession (const std::function<void (const TestFolders&)>& layOut = menubarsession::layOutLibrary)
        : session (layOut, true, Session::Desktop::real)
    {
        window = std::make_unique<HostWindow> (*session.bar);
        runLoopUntil ([this] { return window->getPeer() != nullptr; });
    }

    ~WindowSession() { closeWindow(); }

    /** What a host does when the user closes the plug-in's window: the menu bar goes with it. */
    void closeWindow()
    {
        window.reset();
        session.closeBar();
    }

    juce::FileChooserDialogBox* openPanel (MenuComponent::ButtonIndex button)
    {
        clickOn (*session.bar->buttons[static_cast<size_t> (button)]);
        runLoopUntil ([] { return findOnDesktop<juce::FileChooserDialogBox>() != nullptr; });
        return findOnDesktop<juce::FileChooserDialogBox>();
    }

    /** Types a name into the panel's file name field as a user does. */
    void typeFileName (juce::FileChooserDialogBox& panel, const juce::String& name)
    {
        auto* field = dynamic_cast<juce::TextEditor*> (findDescendant (panel, [] (juce::Component& c)
        {
            return dynamic_cast<juce::TextEditor*> (&c) != nullptr;
        }));
        ASSERT_NE (field, nullptr);
        clickOn (*field);
        // Keys go to the window that has the X server's focus, which the window manager gives.
        ASSERT_TRUE (runLoopUntil ([field] { return field->hasKeyboardFocus (false) && field->getPeer()->isFocused(); }));
        type (name);
        EXPECT_TRUE (runLoopUntil ([field, name] { return field->getText() == name; }));
    }

    /** Warm, in the Pads sub-folder, made current and then edited: what a save beside it starts
        from. */
    juce::ValueTree editWarmPad()
    {
        const auto warm = session.node (Menu::user, "Pads/Warm.preset");
        session.menu().currentPreset = warm;
        session.turn ("GAIN_BOTTOM", 6.0f);
        return warm;
    }

    Session session;
    std::unique_ptr<HostWindow> window;
};

/** File names as a user's folder can hold them that are no UTF-8, each one a different way for
    JUCE's decoding to go wrong: a character it decodes to 0 before the name ends, a shorter
    character than the bytes it came from, a character cut short by the end of the name, a lead
    byte followed by no continuation, and code points that are not characters. */
const char* const namesThatAreNoUTF8[] = {
    "Bass 5\x80 deal.preset",
    "\xe0\x80\x80 Zero.preset",
    "\xc0\xaf Slash.preset",
    "Cut \xe2\x82",
    "Lat\xe9n.preset",
    "\xed\xa0\x80 Surrogate.preset",
    "\xf4\x90\x80\x80 Beyond.preset",
    "\xff\xfe Lead.preset",
    "Bad \xc3",
};

/** Writes a preset under a name given as bytes: it need not be UTF-8, so it never goes through
    juce::String. */
void writePresetAt (const std::string& path, float gainBottom)
{
    const auto bytes = menubarsession::presetBytes (gainBottom);
    const int file = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE (file, 0) << path;
    EXPECT_EQ (::write (file, bytes.getData(), bytes.getSize()), static_cast<ssize_t> (bytes.getSize())) << path;
    ::close (file);
}

/** The usual library, and in the User folder presets and a folder whose names are no UTF-8
    beside presets whose names are UTF-8 beyond ASCII. */
void layOutLibraryAmongNamesThatAreNoUTF8 (const TestFolders& folders)
{
    menubarsession::layOutLibrary (folders);
    const auto user = std::string (folders.userPresetFolder().getFullPathName().toRawUTF8()) + "/";

    for (const auto* name : namesThatAreNoUTF8)
        writePresetAt (user + name, 30.0f);

    const auto badFolder = user + "Bad \xc3 Folder";
    ASSERT_EQ (::mkdir (badFolder.c_str(), 0755), 0);
    writePresetAt (badFolder + "/Inside.preset", 30.0f);

    menubarsession::writePreset (folders.userPresetFolder().getChildFile (juce::CharPointer_UTF8 ("Caf\xc3\xa9.preset")), 21.0f);
    menubarsession::writePreset (folders.userPresetFolder().getChildFile (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb9 Keys.preset")), 22.0f);
    menubarsession::writePreset (folders.userPresetFolder().getChildFile (juce::CharPointer_UTF8 ("Z\xc2\x80.preset")), 23.0f);

    // The last characters before the surrogates and before the end of Unicode, and a common one.
    for (const auto* name : { "\xed\x9f\xbf Edge.preset", "\xf4\x8f\xbf\xbf Last.preset", "\xe2\x82\xac Euro.preset" })
        menubarsession::writePreset (folders.userPresetFolder().getChildFile (juce::CharPointer_UTF8 (name)), 24.0f);
}

bool nothingModalIsLeft()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0
           && findOnDesktop<juce::FileChooserDialogBox>() == nullptr
           && findOnDesktop<juce::AlertWindow>() == nullptr;
}

/** The alert window of that name once it is on the desktop; nullptr if it never comes. */
juce::AlertWindow* boxNamed (const juce::String& name)
{
    const auto isOnDesktop = [&name]
    {
        auto* box = findOnDesktop<juce::AlertWindow>();
        return box != nullptr && box->getName() == name;
    };

    return runLoopUntil (isOnDesktop) ? findOnDesktop<juce::AlertWindow>() : nullptr;
}
} // namespace

//==============================================================================
TEST (MenuCommandsWindowTest, aPresetFileNameTypedIntoJucesOwnBrowserIsLoaded)
{
    ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable()) << "zenity or kdialog would replace the browser under test";
    WindowSession w;
    auto& menu = w.session.menu();
    const auto user = w.session.folders.userPresetFolder();

    auto* panel = w.openPanel (MenuComponent::loadButton);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getName(), "Load preset file");
    auto* browser = browserIn (*panel);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), user);
    EXPECT_TRUE (browser->isFileSuitable (user.getChildFile ("Zed.preset")));
    EXPECT_FALSE (browser->isFileSuitable (user.getParentDirectory().getChildFile ("files.xml")));

    w.typeFileName (*panel, "Zed.preset");
    clickOn (*buttonIn (*panel, "Open"));

    EXPECT_TRUE (runLoopUntil ([&] { return w.session.heard() == 17.0f; }));
    EXPECT_TRUE (runLoopUntil ([&] { return menu.currentPreset == w.session.node (Menu::user, "Zed.preset"); }));
    EXPECT_EQ (w.session.bar->presetLabel->text, "Zed");
    EXPECT_TRUE (runLoopUntil (nothingModalIsLeft));
}

TEST (MenuCommandsWindowTest, aPresetNameTypedIntoJucesOwnBrowserIsSavedBesideTheCurrentPreset)
{
    ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable()) << "zenity or kdialog would replace the browser under test";
    WindowSession w;
    auto& menu = w.session.menu();
    w.editWarmPad();

    auto* panel = w.openPanel (MenuComponent::saveButton);
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getName(), "Save preset file");
    auto* browser = browserIn (*panel);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), w.session.folders.userPresetFolder().getChildFile ("Pads")) << "the folder the save writes into";
    w.typeFileName (*panel, "Evening");
    clickOn (*buttonIn (*panel, "Save"));

    const auto saved = w.session.folders.userPresetFolder().getChildFile ("Pads/Evening.preset");
    ASSERT_TRUE (runLoopUntil ([&] { return saved.existsAsFile(); }));
    juce::MemoryBlock bytes, state;
    saved.loadFileAsData (bytes);
    w.session.processor->getStateInformation (state);
    EXPECT_EQ (gainIn (bytes), 6.0f);
    EXPECT_EQ (bytes, state);
    EXPECT_EQ (menu.currentPreset["name"].toString(), "Evening");
    EXPECT_EQ (w.session.bar->presetLabel->text, "Evening");
    EXPECT_TRUE (runLoopUntil (nothingModalIsLeft));
}

TEST (MenuCommandsWindowTest, theSavePanelProposesTheTypedNameElseTheCurrentPresetsWhereTheSaveWrites)
{
    struct Row
    {
        const char* name;
        std::function<void (Session&)> before;
        const char* folder;   // below the test's folders: "user/..." or "factory/..."
        const char* proposed; // in the panel's name field
    };

    const auto current = [] (Menu::Category category, const char* path)
    {
        return [category, path] (Session& s)
        {
            s.menu().currentPreset = s.node (category, path);
            ASSERT_TRUE (s.menu().currentPreset.isValid());
            s.bar->loadMenu (true);
        };
    };
    const auto typed = [current] (const char* path, const char* name)
    {
        return [current, path, name] (Session& s)
        {
            current (Menu::user, path) (s);
            s.bar->presetLabel->label.setText (name, juce::sendNotificationSync);
        };
    };

    const Row rows[] = {
        { "a name typed into the label, a user preset in a sub-folder current", typed ("Pads/Warm.preset", "SoftPad"), "user/Pads", "SoftPad.preset" },
        { "nothing typed, a user preset in a sub-folder current", current (Menu::user, "Pads/Warm.preset"), "user/Pads", "Warm.preset" },
        { "a factory preset current: into the user folder", current (Menu::factory, "Lead.preset"), "user", "Lead.preset" },
        { "a factory preset named in lower case current: over its own file", current (Menu::factory, "soft.preset"), "factory", "soft.preset" },
        { "an artists preset current", current (Menu::artists, "Ambient.preset"), "user", "Ambient.preset" },
        { "a user folder current: beside it, with no name", current (Menu::user, "Pads"), "user", "" },
        { "nothing current: no name", [] (Session& s) { s.menu().currentPreset = {}; }, "user", "" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable()) << "zenity or kdialog would replace the browser under test";
        WindowSession w;
        row.before (w.session);

        auto* panel = w.openPanel (MenuComponent::saveButton);
        ASSERT_NE (panel, nullptr);
        auto* browser = browserIn (*panel);
        ASSERT_NE (browser, nullptr);
        auto* field = dynamic_cast<juce::TextEditor*> (findDescendant (*panel, [] (juce::Component& c)
        {
            return dynamic_cast<juce::TextEditor*> (&c) != nullptr;
        }));
        ASSERT_NE (field, nullptr);

        const juce::String folder (row.folder);
        const auto root = folder.startsWith ("factory") ? w.session.folders.factoryFolder() : w.session.folders.userPresetFolder();
        EXPECT_EQ (browser->getRoot(), root.getChildFile (folder.fromFirstOccurrenceOf ("/", false, false)));
        EXPECT_EQ (field->getText(), juce::String (row.proposed));
    }
}

TEST (MenuCommandsWindowTest, aSaveThatCannotBeWrittenShowsWhyInAWarningBox)
{
    ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable()) << "zenity or kdialog would replace the browser under test";
    WindowSession w;
    auto& menu = w.session.menu();
    const auto warm = w.editWarmPad();

    auto* panel = w.openPanel (MenuComponent::saveButton);
    ASSERT_NE (panel, nullptr);
    w.typeFileName (*panel, "Evening");

    // While the panel is open, a file takes the place of the folder the preset goes into.
    const auto pads = w.session.folders.userPresetFolder().getChildFile ("Pads");
    ASSERT_TRUE (pads.deleteRecursively());
    ASSERT_TRUE (pads.replaceWithText ("in the way"));
    const auto before = filesBelow (w.session.folders.root());
    clickOn (*buttonIn (*panel, "Save"));

    auto* box = boxNamed ("Save preset");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->getDescription().contains (pads.getChildFile ("Evening.preset").getFullPathName())) << box->getDescription();
    clickInBox (*box, "OK");

    EXPECT_TRUE (runLoopUntil (nothingModalIsLeft));
    EXPECT_EQ (filesBelow (w.session.folders.root()), before);
    EXPECT_EQ (menu.currentPreset, warm);
}

TEST (MenuCommandsWindowTest, aNameTypedWithoutExtensionThatExistsBesideTheCurrentPresetIsAskedAbout)
{
    struct Row { const char* answer; float bassHeld; };

    const Row rows[] = {
        { "Yes", 6.0f },
        { "No", 16.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.answer);
        ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable()) << "zenity or kdialog would replace the browser under test";
        WindowSession w;
        auto& menu = w.session.menu();
        const auto warm = w.editWarmPad();

        // JUCE's panel asks only about "Pads/Bass", which does not exist.
        auto* panel = w.openPanel (MenuComponent::saveButton);
        ASSERT_NE (panel, nullptr);
        w.typeFileName (*panel, "Bass");
        clickOn (*buttonIn (*panel, "Save"));

        auto* box = boxNamed ("Replace preset");
        ASSERT_NE (box, nullptr);
        clickInBox (*box, row.answer);

        EXPECT_TRUE (runLoopUntil (nothingModalIsLeft));
        settle();
        const auto bass = w.session.folders.userPresetFolder().getChildFile ("Pads/Bass.preset");
        juce::MemoryBlock bytes;
        bass.loadFileAsData (bytes);
        EXPECT_EQ (gainIn (bytes), row.bassHeld);
        EXPECT_EQ (menu.currentPreset["name"].toString(), row.bassHeld == 6.0f ? "Bass" : "Warm.preset");
    }
}

TEST (MenuCommandsWindowTest, aPanelStillOpenWhenTheWindowClosesGoesWithItAndChangesNothing)
{
    struct Row { MenuComponent::ButtonIndex button; const char* typed; };

    const Row rows[] = {
        { MenuComponent::loadButton, "Zed.preset" },
        { MenuComponent::saveButton, "Left Open" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        WindowSession w;
        w.session.turn ("GAIN_BOTTOM", 2.0f);
        const auto before = filesBelow (w.session.folders.root());

        auto* panel = w.openPanel (row.button);
        ASSERT_NE (panel, nullptr);
        w.typeFileName (*panel, row.typed);

        w.closeWindow();
        settle();

        EXPECT_TRUE (runLoopUntil (nothingModalIsLeft));
        EXPECT_EQ (filesBelow (w.session.folders.root()), before);
        EXPECT_EQ (w.session.heard(), 2.0f);
    }
}

TEST (MenuCommandsWindowTest, theDeleteBoxDeletesOnYesAndAnswersNothingOnceTheWindowHasClosed)
{
    struct Row { const char* name; bool closeFirst; bool deleted; float heard; };

    const Row rows[] = {
        { "answered in the open window", false, true, -12.0f },
        { "answered after the window closed", true, false, 2.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        WindowSession w;
        auto& menu = w.session.menu();
        const auto mine = w.session.node (Menu::user, "Mine.preset");
        menu.currentPreset = mine;
        w.session.turn ("GAIN_BOTTOM", 2.0f);

        clickOn (*w.session.bar->buttons[MenuComponent::deleteButton]);
        ASSERT_TRUE (runLoopUntil ([] { return findOnDesktop<juce::AlertWindow>() != nullptr; }));
        auto* box = findOnDesktop<juce::AlertWindow>();
        EXPECT_EQ (box->getName(), "Delete preset");
        EXPECT_EQ (box->getDescription(), "Delete preset. Are you sure you want to delete the current preset?");

        if (row.closeFirst)
            w.closeWindow();

        clickInBox (*box, "Yes");

        EXPECT_TRUE (runLoopUntil (nothingModalIsLeft));
        settle();
        EXPECT_EQ (w.session.folders.userPresetFolder().getChildFile ("Mine.preset").existsAsFile(), ! row.deleted);
        EXPECT_EQ (menu.currentPreset, row.deleted ? menu.getDefaultTree() : mine);
        EXPECT_EQ (w.session.heard(), row.heard);
    }
}

TEST (MenuCommandsWindowTest, anEntryChosenInThePopupIsLoaded)
{
    WindowSession w;
    auto& menu = w.session.menu();

    clickOn (*w.session.bar->buttons[MenuComponent::presetsButton]);
    ASSERT_TRUE (runLoopUntil ([] { return popupEntry ("User") != nullptr; }));
    choose ("User", juce::AccessibilityActionType::showMenu);
    // User root: the sub-folder Pads first, then Mine, quiet and Zed numbered from 01.
    ASSERT_TRUE (runLoopUntil ([] { return popupEntry ("03.Zed") != nullptr; }));
    choose ("03.Zed", juce::AccessibilityActionType::press);

    EXPECT_TRUE (runLoopUntil ([&] { return menu.currentPreset == w.session.node (Menu::user, "Zed.preset"); }));
    EXPECT_EQ (w.session.heard(), 17.0f);
    EXPECT_EQ (w.session.bar->presetLabel->text, "Zed");
}

TEST (MenuCommandsWindowTest, anEntryChosenAsTheWindowClosesLoadsNothing)
{
    WindowSession w;
    auto& menu = w.session.menu();
    const auto current = menu.currentPreset;
    w.session.turn ("GAIN_BOTTOM", 2.0f);

    clickOn (*w.session.bar->buttons[MenuComponent::presetsButton]);
    ASSERT_TRUE (runLoopUntil ([] { return popupEntry ("User") != nullptr; }));
    choose ("User", juce::AccessibilityActionType::showMenu);
    ASSERT_TRUE (runLoopUntil ([] { return popupEntry ("03.Zed") != nullptr; }));

    // The entry's action is posted when the popup closes; the window goes before it runs.
    choose ("03.Zed", juce::AccessibilityActionType::press);
    w.closeWindow();
    settle();

    EXPECT_EQ (menu.currentPreset, current);
    EXPECT_EQ (w.session.heard(), 2.0f);
    EXPECT_TRUE (runLoopUntil ([] { return popupEntry ("User") == nullptr; }));
}

TEST (MenuCommandsWindowTest, jucesOwnBrowserListsTheUTF8NamesOfAFolderThatAlsoHoldsOthers)
{
    ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable()) << "zenity or kdialog would replace the browser under test";

    // Folders and presets only: the browser's pattern is "*.preset".
    const std::set<std::string> listed {
        "Pads", "Mine.preset", "quiet.preset", "Zed.preset",
        "Caf\xc3\xa9.preset", "\xf0\x9f\x8e\xb9 Keys.preset", "Z\xc2\x80.preset",
        "\xed\x9f\xbf Edge.preset", "\xf4\x8f\xbf\xbf Last.preset", "\xe2\x82\xac Euro.preset",
    };

    const MenuComponent::ButtonIndex buttons[] = { MenuComponent::loadButton, MenuComponent::saveButton };

    for (const auto button : buttons)
    {
        SCOPED_TRACE (button == MenuComponent::loadButton ? "load" : "save");
        WindowSession w (layOutLibraryAmongNamesThatAreNoUTF8);
        auto& menu = w.session.menu();
        const auto user = w.session.folders.userPresetFolder();

        auto* panel = w.openPanel (button);
        ASSERT_NE (panel, nullptr);
        auto* list = dynamic_cast<juce::FileListComponent*> (findDescendant (*panel, [] (juce::Component& c)
        {
            return dynamic_cast<juce::FileListComponent*> (&c) != nullptr;
        }));
        ASSERT_NE (list, nullptr);
        auto& contents = list->directoryContentsList;
        ASSERT_TRUE (runLoopUntil ([&contents] { return ! contents.isStillLoading(); }));
        ASSERT_EQ (contents.getDirectory(), user);

        std::set<std::string> names;
        int cafe = -1;

        for (int i = 0; i < contents.getNumFiles(); ++i)
        {
            const auto name = contents.getFile (i).getFileName();
            names.insert (name.toStdString());

            if (name == juce::CharPointer_UTF8 ("Caf\xc3\xa9.preset"))
                cafe = i;
        }

        EXPECT_EQ (names, listed);
        ASSERT_GE (cafe, 0);

        if (button == MenuComponent::loadButton)
        {
            // Chosen in the list as a user does, then opened.
            list->scrollToEnsureRowIsOnscreen (cafe);
            auto* row = list->getComponentForRowNumber (cafe);
            ASSERT_NE (row, nullptr);
            clickOn (*row);
            ASSERT_TRUE (runLoopUntil ([list, &user] { return list->getSelectedFile() == user.getChildFile (juce::CharPointer_UTF8 ("Caf\xc3\xa9.preset")); }));
            clickOn (*buttonIn (*panel, "Open"));

            EXPECT_TRUE (runLoopUntil ([&] { return w.session.heard() == 21.0f; }));
            EXPECT_TRUE (runLoopUntil ([&] { return menu.currentPreset == w.session.node (Menu::user, juce::CharPointer_UTF8 ("Caf\xc3\xa9.preset")); }));
        }
        else
        {
            w.session.turn ("GAIN_BOTTOM", 6.0f);
            w.typeFileName (*panel, "Evening");
            clickOn (*buttonIn (*panel, "Save"));

            const auto saved = user.getChildFile ("Evening.preset");
            ASSERT_TRUE (runLoopUntil ([&] { return saved.existsAsFile(); }));
            juce::MemoryBlock bytes;
            saved.loadFileAsData (bytes);
            EXPECT_EQ (gainIn (bytes), 6.0f);
        }

        EXPECT_TRUE (runLoopUntil (nothingModalIsLeft));
    }
}
