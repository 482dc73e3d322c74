#include "recorder.h"

#include <mutex>
#include <utility>

namespace kxsystest {
namespace {

std::mutex g_lock;
std::string g_events;
BOOL g_answer = TRUE;

}  // namespace

void Record(std::string_view event)
{
    std::lock_guard lock(g_lock);
    g_events.append(event).append(" ");
}

std::string TakeEvents()
{
    std::lock_guard lock(g_lock);
    return std::exchange(g_events, std::string());
}

void SetAttachAnswer(BOOL answer)
{
    std::lock_guard lock(g_lock);
    g_answer = answer;
}

BOOL AttachAnswer()
{
    std::lock_guard lock(g_lock);
    return g_answer;
}

}  // namespace kxsystest
