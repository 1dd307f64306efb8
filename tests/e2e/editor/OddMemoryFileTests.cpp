// The editor's size memory when its file is a FIFO or a link to /dev/zero:
// the fit reads neither (a FIFO blocked the message thread inside the fit,
// /dev/zero filled the memory), the window opens where a fresh one would and
// the next message is answered.

#include "e2e/editor/EditorSupport.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tes::e2e::audio
{
TEST (EditorSizeMemory, AFifoOrADeviceInPlaceOfTheMemoryIsNoMemory)
{
    NEEDS_DISPLAY();
    for (const bool fifo : { true, false })
    {
        SCOPED_TRACE (fifo ? "FIFO" : "link to /dev/zero");
        auto s = editorSession (fifo ? "memoryfifo" : "memoryzero");
        ASSERT_TRUE (*s);
        ASSERT_TRUE (s->loadOk (Format::vst3));
        const auto memory = s->privateHome().settingsDir() / "plugin-windows" / "TesTestPlugin.txt";
        fs::create_directories (memory.parent_path());
        ASSERT_EQ (fifo ? ::mkfifo (memory.c_str(), 0644) : ::symlink ("/dev/zero", memory.c_str()), 0);

        const auto from = s->worker().logCount();
        ASSERT_TRUE (openEditor (*s));
        EXPECT_TRUE (s->waitForLog ("  -> editor window fit: 400x300 at ", kReplyMs, from));
        EXPECT_EQ (s->countLogs ("(remembered)", from), 0u);
        ASSERT_TRUE (s->send (encodeGetState()));
        EXPECT_TRUE (s->worker().waitFor (MsgType::State, kReplyMs)) << "GetState not answered after the fit";
        ASSERT_TRUE (closeEditor (*s));
    }
}
} // namespace tes::e2e::audio
