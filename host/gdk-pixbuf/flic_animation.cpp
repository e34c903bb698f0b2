/*
 * Plays a FLIC file as a gdk-pixbuf animation, decoding pages as they come due. NewFlicAnimation
 * identifies the file, decodes page 1 and fills the state that the iterators share; GetIter then
 * gives a viewer an iterator with a reader and a clock of its own. Advance works out from the
 * elapsed time which page is due, and ShowPage decodes it. A page found damaged during play
 * shortens the animation for all its iterators, through the atomic page count. Page 1 stays
 * decoded throughout, so there is always a picture to fall back on.
 */
#include "host/gdk-pixbuf/flic_animation.h"

#include <algorithm>
#include <atomic>

#include "host/gdk-pixbuf/frame_walk.h"
#include "kernel/kernel.h"

namespace {

// FLIC files ask for 0 ms to mean "as fast as you can"; a viewer that took it
// at its word would redraw without pause.
constexpr int32_t kZeroDelayShownMs = 50;

// Both PageAt and GetDelayTime go through this, so the page shown and the time left on it are
// reckoned with the same delay. It also keeps their divisor above 0.
int32_t ShownDelay(int32_t delayMs) {
    return delayMs > 0 ? delayMs : kZeroDelayShownMs;
}

// Owned by the animation object and used by its iterators through a plain pointer. After
// NewFlicAnimation has filled it, only the two atomics change.
struct AnimationState {
    const FilterModule* module = nullptr;
    std::shared_ptr<SourceFile> source;
    FlicDescription description;
    IdentifiedState identified;  // the file its pages must still be
    GdkPixbuf* firstPage = nullptr;
    int32_t firstDelayMs = 0;
    // Up to the first page that cannot be read, as far as it is known.
    std::atomic<int32_t> shownPages{0};
    std::atomic<bool> damageTold{false};
};

// Lowers the pages played to those before page number, which cannot be read.
void EndBefore(AnimationState* state, int32_t number, int32_t result) {
    // The count only ever falls: if page 4 of 10 fails it becomes 3, and a later failure of page 7
    // leaves it at 3. A failed exchange reloads shown, so the test is made again with the newer
    // value.
    int32_t shown = state->shownPages.load();
    while (number - 1 < shown && !state->shownPages.compare_exchange_weak(shown, number - 1)) {
    }
    // The exchange lets only the first caller through, so an animation warns once however many
    // iterators meet damage.
    if (state->damageTold.exchange(true)) return;
    GError* error = nullptr;
    SetPageError(&error, result, number, state->description.pageCount);
    g_warning("%s; pages 1 .. %d are played", error->message, number - 1);
    g_error_free(error);
}

// What one viewer's playback needs. page and delayMs describe the picture in pixbuf and change
// together with it.
struct IterState {
    GdkPixbufAnimation* owner = nullptr;  // a reference, which keeps animation alive
    AnimationState* animation = nullptr;
    PageReader reader;
    GdkPixbuf* pixbuf = nullptr;
    int32_t page = 1;
    int32_t delayMs = 0;
    gint64 startUs = 0;     // when page 1 was first shown
    gint64 positionUs = 0;  // the time of the last advance
};

// Without a time from the caller the wall clock is used, which may be set back; Advance allows for
// that.
gint64 Microseconds(const GTimeVal* time) {
    return time != nullptr ? gint64(time->tv_sec) * G_USEC_PER_SEC + time->tv_usec
                           : g_get_real_time();
}

}  // namespace

G_BEGIN_DECLS

struct FlicPixbufAnimation {
    // The parent must come first: GObject treats a pointer to the instance as a pointer to its
    // parent, and StateOf casts it back.
    GdkPixbufAnimation parent;
    AnimationState* state;
};
struct FlicPixbufAnimationClass {
    GdkPixbufAnimationClass parent;
};
struct FlicPixbufAnimationIter {
    GdkPixbufAnimationIter parent;
    IterState* state;
};
struct FlicPixbufAnimationIterClass {
    GdkPixbufAnimationIterClass parent;
};

// Each macro defines the get_type function and the parent_class pointer used in the finalizers,
// and expects class_init and init functions under the matching names.
G_DEFINE_TYPE(FlicPixbufAnimation, flic_pixbuf_animation, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(FlicPixbufAnimationIter, flic_pixbuf_animation_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)

G_END_DECLS

namespace {

AnimationState* StateOf(GdkPixbufAnimation* animation) {
    return reinterpret_cast<FlicPixbufAnimation*>(animation)->state;
}

IterState* StateOf(GdkPixbufAnimationIter* iter) {
    return reinterpret_cast<FlicPixbufAnimationIter*>(iter)->state;
}

// Decodes page number into the iterator's picture; a picture that someone
// still holds (page 1 is held by the animation) is left to them and a new one
// is made, shown only once the page is in it.
bool ShowPage(IterState* iter, int32_t number) {
    AnimationState* animation = iter->animation;
    if (number == 1) {
        // Safe even when page 1 is already shown, since the animation holds a reference of its own
        // and the picture outlives this unref.
        g_object_unref(iter->pixbuf);
        iter->pixbuf = GDK_PIXBUF(g_object_ref(animation->firstPage));
        iter->page = 1;
        iter->delayMs = animation->firstDelayMs;
        return true;
    }
    GdkPixbuf* target = iter->pixbuf;
    // While page 1 is shown the count is at least 2, the animation's reference and the iterator's,
    // so decoding never writes over the shared first page.
    const bool fresh = G_OBJECT(target)->ref_count > 1;
    if (fresh) {
        target = NewPagePixbuf(animation->description, nullptr);
        if (target == nullptr) return false;
    }
    int32_t delayMs = 0;
    int32_t result = iter->reader.read(number, target, &delayMs);
    if (result != RESULT_SUCCESS) {
        // Only damage shortens the animation; other failures leave the page count alone, so the
        // page may be tried again later.
        if (IsDamage(result)) EndBefore(animation, number, result);
        if (fresh) {
            g_object_unref(target);  // the last page shown comes again
            return false;
        }
        // Rows of a file rewritten meanwhile may have reached the picture shown.
        return ShowPage(iter, 1);
    }
    if (fresh) {
        g_object_unref(iter->pixbuf);
        iter->pixbuf = target;
    }
    // Set only after a successful read, so a failed one leaves the page number and delay matching
    // the picture still shown.
    iter->page = number;
    iter->delayMs = delayMs;
    return true;
}

// Needs pages above 0 and a start no later than the position, both seen to by Advance. With 10
// pages of 100 ms, 2350 ms gives 23, then 23 % 10 = 3, so page 4.
int32_t PageAt(const IterState* iter, int32_t pages) {
    gint64 elapsedMs = (iter->positionUs - iter->startUs) / 1000;
    return int32_t(elapsedMs / ShownDelay(iter->delayMs) % pages) + 1;
}

gboolean Advance(GdkPixbufAnimationIter* self, const GTimeVal* currentTime) {
    IterState* iter = StateOf(self);
    iter->positionUs = Microseconds(currentTime);
    // A negative elapsed time could yield a page number below 1; moving the start makes playback
    // begin again at page 1.
    if (iter->positionUs < iter->startUs) iter->startUs = iter->positionUs;  // the clock went back
    for (;;) {
        int32_t pages = iter->animation->shownPages.load();
        // Damage met by another iterator may have left one page while this one shows a later page;
        // TRUE is returned only if the picture changes.
        if (pages <= 1) return iter->page != 1 && ShowPage(iter, 1);
        int32_t target = PageAt(iter, pages);
        if (target == iter->page) return FALSE;
        if (ShowPage(iter, target)) return TRUE;
        // A damaged target lowers the count below pages, and the loop picks a page again from
        // those left. It must end, as the count never rises; with the count unchanged, another try
        // would ask for the same page.
        if (iter->animation->shownPages.load() == pages) return FALSE;  // out of memory
    }
}

int GetDelayTime(GdkPixbufAnimationIter* self) {
    IterState* iter = StateOf(self);
    // To gdk-pixbuf, -1 means that the picture stays for good, so the viewer sets no timer.
    if (iter->animation->shownPages.load() <= 1) return -1;
    gint64 delayMs = ShownDelay(iter->delayMs);
    // At 2350 ms with a delay of 100 ms, 50 ms have passed and 50 remain. On an exact boundary the
    // full delay is returned, so the result is never 0.
    gint64 intoPageMs = (iter->positionUs - iter->startUs) / 1000 % delayMs;
    return int(delayMs - intoPageMs);
}

// The iterator keeps the reference. A caller that wants the picture past the next advance must
// take its own, which also makes ShowPage decode elsewhere.
GdkPixbuf* GetIterPixbuf(GdkPixbufAnimationIter* self) {
    return StateOf(self)->pixbuf;
}

gboolean OnCurrentlyLoadingFrame(GdkPixbufAnimationIter*) {
    return FALSE;  // the whole file is there before the animation is made
}

GdkPixbufAnimationIter* GetIter(GdkPixbufAnimation* self, const GTimeVal* startTime) {
    AnimationState* animation = StateOf(self);
    auto* object = static_cast<FlicPixbufAnimationIter*>(
        g_object_new(flic_pixbuf_animation_iter_get_type(), nullptr));
    object->state =
        new IterState{GDK_PIXBUF_ANIMATION(g_object_ref(self)), animation,
                      PageReader(*animation->module, animation->source, animation->identified)};
    IterState* iter = object->state;
    // Starts on the page already decoded, so making an iterator reads no page.
    iter->pixbuf = GDK_PIXBUF(g_object_ref(animation->firstPage));
    iter->delayMs = animation->firstDelayMs;
    iter->startUs = Microseconds(startTime);
    iter->positionUs = iter->startUs;
    return GDK_PIXBUF_ANIMATION_ITER(object);
}

gboolean IsStaticImage(GdkPixbufAnimation* self) {
    return StateOf(self)->shownPages.load() <= 1;
}

GdkPixbuf* GetStaticImage(GdkPixbufAnimation* self) {
    return StateOf(self)->firstPage;
}

void GetSize(GdkPixbufAnimation* self, int* width, int* height) {
    const FlicDescription& description = StateOf(self)->description;
    if (width != nullptr) *width = description.width;
    if (height != nullptr) *height = description.height;
}

void FinalizeAnimation(GObject* object) {
    AnimationState* state = reinterpret_cast<FlicPixbufAnimation*>(object)->state;
    // GObject zeroes new instances, so state is null if the object goes before one was attached.
    if (state != nullptr) {
        if (state->firstPage != nullptr) g_object_unref(state->firstPage);
        delete state;
    }
    G_OBJECT_CLASS(flic_pixbuf_animation_parent_class)->finalize(object);
}

void FinalizeIter(GObject* object) {
    IterState* state = reinterpret_cast<FlicPixbufAnimationIter*>(object)->state;
    if (state != nullptr) {
        g_object_unref(state->pixbuf);
        // The owner is read out before the state goes and released last: this may be the final
        // reference to the animation, whose state the iterator has been using.
        GdkPixbufAnimation* owner = state->owner;
        delete state;
        g_object_unref(owner);
    }
    G_OBJECT_CLASS(flic_pixbuf_animation_iter_parent_class)->finalize(object);
}

}  // namespace

static void flic_pixbuf_animation_class_init(FlicPixbufAnimationClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = FinalizeAnimation;
    GdkPixbufAnimationClass* animation = GDK_PIXBUF_ANIMATION_CLASS(klass);
    animation->is_static_image = IsStaticImage;
    animation->get_static_image = GetStaticImage;
    animation->get_size = GetSize;
    animation->get_iter = GetIter;
}

// Nothing to set up, but G_DEFINE_TYPE needs the function; NewFlicAnimation attaches the state.
static void flic_pixbuf_animation_init(FlicPixbufAnimation*) {}

static void flic_pixbuf_animation_iter_class_init(FlicPixbufAnimationIterClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = FinalizeIter;
    GdkPixbufAnimationIterClass* iter = GDK_PIXBUF_ANIMATION_ITER_CLASS(klass);
    iter->get_delay_time = GetDelayTime;
    iter->get_pixbuf = GetIterPixbuf;
    iter->on_currently_loading_frame = OnCurrentlyLoadingFrame;
    iter->advance = Advance;
}

static void flic_pixbuf_animation_iter_init(FlicPixbufAnimationIter*) {}

GdkPixbufAnimation* NewFlicAnimation(const FilterModule& module, std::shared_ptr<SourceFile> source,
                                     FlicDescription* description, Damage* damage, GError** error) {
    PageReader reader(module, source);
    if (!reader.identify(description, error)) return nullptr;
    if (description->pageCount == 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "the FLIC file has no pages");
        return nullptr;
    }
    WholeFrames whole = WalkWholeFrames(source->fd(), description->pageCount);
    GdkPixbuf* firstPage = NewPagePixbuf(*description, error);
    if (firstPage == nullptr) return nullptr;
    int32_t firstDelayMs = 0;
    // Decoding page 1 before the object exists makes an unreadable file fail here with an error,
    // and gives play its fallback picture.
    int32_t result = reader.read(1, firstPage, &firstDelayMs);
    if (result != RESULT_SUCCESS) {
        g_object_unref(firstPage);
        SetPageError(error, result, 1, description->pageCount);
        return nullptr;
    }
    auto* object =
        static_cast<FlicPixbufAnimation*>(g_object_new(flic_pixbuf_animation_get_type(), nullptr));
    object->state = new AnimationState;
    AnimationState* state = object->state;
    state->module = &module;
    // Moved only now, as the walk above still needed source; the reader was given it earlier.
    state->source = std::move(source);
    state->description = *description;
    state->identified = reader.identified();
    // The reference from NewPagePixbuf passes to the state, and FinalizeAnimation drops it.
    state->firstPage = firstPage;
    state->firstDelayMs = firstDelayMs;
    // Page 1 reads, whatever the walk says of its frame.
    int32_t shown =
        whole.count < description->pageCount ? std::max(whole.count, 1) : description->pageCount;
    // If the walk finds 7 whole frames of 12, 7 pages are played; if it finds none, page 1 still
    // is.
    state->shownPages = shown;
    *damage = Damage{shown, whole.count < description->pageCount ? whole.damageAt : 0,
                     whole.verdict, whole.what};
    return GDK_PIXBUF_ANIMATION(object);
}

// Returns the animation's own reference, not a new one. The cast is unchecked, so the animation
// must come from NewFlicAnimation.
GdkPixbuf* FlicAnimationFirstPage(GdkPixbufAnimation* animation) {
    return StateOf(animation)->firstPage;
}
