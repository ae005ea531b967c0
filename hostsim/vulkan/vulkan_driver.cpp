/*
 * Shows the guest's front buffer in a window by copying it through a staging buffer into a
 * swapchain image and presenting that image. VulkanDriver answers the guest-facing calls by
 * forwarding them to guest_, and hands the host side to a VulkanPresenter, which it runs on a
 * bounded worker so that a hanging window system holds the caller only for a limited time. A
 * present goes through PresentWith, the worker and PresentOne to PresentFrame, which finishes the
 * earlier copy, stages the frame, acquires, records, submits and queues. The presenter has one
 * command buffer, one fence and one acquire semaphore, so at most one copy is in flight. Its
 * state_ turns Vulkan results into go on, skip, recreate or end, and once it has ended later
 * presents are refused. Start comes first, and FinishPresenting tears the host side down once.
 */
#include "hostsim/vulkan/vulkan_driver.h"

#include <chrono>
#include <utility>

#include "host/format.h"
#include "hostsim/host_errors.h"

namespace vek::hostsim::vulkan {

namespace {

// Upper limit for the configured count only; the swapchain itself may still come back with more
// images than were asked for.
constexpr std::uint32_t kMaxImages = 16;

// Nanoseconds on the monotonic clock, so a difference of two readings is never negative. The value
// is no wall-clock time and means something only beside other readings of the same clock.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Relies on VulkanError putting the VkResult in the subcode. Errors made elsewhere in the host
// carry subcode 0, which matches neither case, so they end as kFailed.
PresentEnd EndOf(const Error& error) {
  switch (error.subcode) {
    case VK_ERROR_SURFACE_LOST_KHR:
      return PresentEnd::kSurfaceLost;
    case VK_ERROR_DEVICE_LOST:
      return PresentEnd::kDeviceLost;
    default:
      return PresentEnd::kFailed;
  }
}

}  // namespace

// Returns the first failure, guest settings before the Vulkan ones. VulkanPresenter::Start
// dereferences the parsed present mode without a test, so a config must pass here before a driver
// is built from it.
Result<> ValidateConfig(const VulkanDriverConfig& config) {
  if (Result<> guest = hostsim::ValidateConfig(config.guest); !guest) return guest;
  if (!PresentModeFromName(config.present_mode)) {
    return MakeError(kErrorKindInvalidArgument,
                     Format("vulkan: present mode '{}' is none of fifo, fifo_relaxed, mailbox, "
                            "immediate",
                            config.present_mode));
  }
  // Both ends are allowed: 1 and 16 pass, 0 and 17 are refused.
  if (config.images < 1 || config.images > kMaxImages) {
    return MakeError(
        kErrorKindInvalidArgument,
        Format("vulkan: {} swapchain images is not within 1 .. {}", config.images, kMaxImages));
  }
  return {};
}

// guest_ and presenter_ are built from the members, as the parameters have been moved from by
// then; config_, gpu_ and records_ must therefore be declared before them in the class. The
// presenter is shared because tasks on the worker hold it as well and may outlast this driver.
VulkanDriver::VulkanDriver(VulkanDriverConfig config, std::shared_ptr<SimulatedGpu> gpu,
                           std::shared_ptr<VulkanRecords> records)
    : config_(std::move(config)),
      gpu_(std::move(gpu)),
      records_(std::move(records)),
      guest_(gpu_),
      presenter_(std::make_shared<VulkanPresenter>(config_, records_)) {}

// After a Shutdown this finds presenting already finished and does nothing more.
VulkanDriver::~VulkanDriver() { FinishPresenting(); }

IXenosControl* VulkanDriver::GetXenosControl() { return guest_.GetXenosControl(); }

Result<> VulkanDriver::Start(const PresentationSurface& surface) {
  if (Result<> started = guest_.Start(surface); !started) return started;
  // A failed start can leave some Vulkan objects made and others not; Destroy handles such a
  // partial set.
  if (Result<> started = presenter_->Start(surface); !started) {
    presenter_->Destroy();
    return started;
  }
  // Made only once the presenter has started. Until then Present calls the presenter on its own
  // thread, and FinishPresenting destroys it there too.
  window_system_ = std::make_unique<BoundedWorker>();
  presenting_finished_ = false;
  return {};
}

VulkanPresenter::VulkanPresenter(VulkanDriverConfig config, std::shared_ptr<VulkanRecords> records)
    : config_(std::move(config)), records_(std::move(records)) {}

VulkanPresenter::~VulkanPresenter() { Destroy(); }

// Builds the objects in order of dependence and returns at the first failure, leaving what exists
// to Destroy. A handle whose creation failed is set back to null, since Destroy takes a non-null
// handle as one to be destroyed.
Result<> VulkanPresenter::Start(const PresentationSurface& surface) {
  Result<std::unique_ptr<Context>> context = Context::Make(
      surface, {.validation = config_.validation, .device = config_.device}, records_);
  if (!context) return std::unexpected(context.error());
  context_ = std::move(*context);
  const DeviceFunctions& vkd = context_->vkd();
  const VkDevice device = context_->device();

  // Kept in a member because Recreate makes later swapchains from the same options.
  swapchain_options_ = {.mode = *PresentModeFromName(config_.present_mode),
                        .images = config_.images,
                        .window = {surface.width, surface.height},
                        .read_back = config_.read_back};
  Result<std::unique_ptr<Swapchain>> swapchain =
      Swapchain::Make(*context_, swapchain_options_, VK_NULL_HANDLE);
  if (!swapchain) return std::unexpected(swapchain.error());
  // May be null without an error when the window starts minimised. Start still succeeds, and
  // PresentFrame tries again to make one.
  swapchain_ = std::move(*swapchain);

  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets the single command buffer be reset by itself before each recording, without resetting the
  // whole pool.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = context_->queue_family();
  if (VkResult r = vkd.vkCreateCommandPool(device, &pool, nullptr, &pool_); r != VK_SUCCESS) {
    pool_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateCommandPool", r);
  }
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = pool_;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  if (VkResult r = vkd.vkAllocateCommandBuffers(device, &allocate, &commands_); r != VK_SUCCESS)
    return VulkanError("vkAllocateCommandBuffers", r);
  // Created unsignalled, so waiting on it before the first submit would time out; in_flight_
  // guards against that.
  VkFenceCreateInfo fence{};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (VkResult r = vkd.vkCreateFence(device, &fence, nullptr, &done_); r != VK_SUCCESS) {
    done_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateFence", r);
  }
  VkSemaphoreCreateInfo semaphore{};
  semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  if (VkResult r = vkd.vkCreateSemaphore(device, &semaphore, nullptr, &acquired_);
      r != VK_SUCCESS) {
    acquired_ = VK_NULL_HANDLE;
    return VulkanError("vkCreateSemaphore", r);
  }
  if (context_->timestamps()) {
    VkQueryPoolCreateInfo query{};
    query.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    query.queryType = VK_QUERY_TYPE_TIMESTAMP;
    // Query 0 is written before the copy and query 1 after it.
    query.queryCount = 2;
    if (vkd.vkCreateQueryPool(device, &query, nullptr, &timestamps_) != VK_SUCCESS)
      timestamps_ = VK_NULL_HANDLE;  // no GPU times, nothing worse
  }
  copy_ = std::make_unique<FrontBufferCopy>(*context_);
  if (config_.read_back) read_back_ = std::make_unique<ShownFrameReadBack>(*context_);
  if (context_->present_wait()) {
    waiter_ = std::make_unique<PresentWaiter>(*context_, records_);
    // The waiter may start with no swapchain; Recreate gives it the new handle later.
    waiter_->SetSwapchain(swapchain_ ? swapchain_->handle() : VK_NULL_HANDLE);
  }

  VulkanRunInfo info;
  info.device_name = context_->properties().deviceName;
  // With no swapchain yet, the mode reported is the one asked for and the image count is 0.
  info.present_mode =
      std::string(PresentModeName(swapchain_ ? swapchain_->mode() : swapchain_options_.mode));
  info.mode_note = swapchain_ ? swapchain_->mode_note() : std::string();
  info.images = swapchain_ ? static_cast<std::uint32_t>(swapchain_->images().size()) : 0;
  info.display_times = waiter_ != nullptr;
  info.validation = config_.validation;
  records_->SetInfo(std::move(info));
  return {};
}

// A null context_ marks a presenter never started or already destroyed, so repeated calls are
// harmless, including the one from the destructor after an explicit call.
void VulkanPresenter::Destroy() {
  if (context_ == nullptr) return;
  const DeviceFunctions& vkd = context_->vkd();
  const VkDevice device = context_->device();
  vkd.vkDeviceWaitIdle(device);
  // The device has just been waited for, so a timeout of zero is enough to collect the last copy's
  // time and read-back while their objects still exist.
  if (in_flight_) FinishInFlight(0);
  // The waiter leaves the swapchain before it goes.
  waiter_.reset();
  if (timestamps_ != VK_NULL_HANDLE) vkd.vkDestroyQueryPool(device, timestamps_, nullptr);
  if (acquired_ != VK_NULL_HANDLE) vkd.vkDestroySemaphore(device, acquired_, nullptr);
  if (done_ != VK_NULL_HANDLE) vkd.vkDestroyFence(device, done_, nullptr);
  // Destroying the pool frees its command buffer too, which is why commands_ is only set to null
  // below.
  if (pool_ != VK_NULL_HANDLE) vkd.vkDestroyCommandPool(device, pool_, nullptr);
  timestamps_ = VK_NULL_HANDLE;
  acquired_ = VK_NULL_HANDLE;
  done_ = VK_NULL_HANDLE;
  pool_ = VK_NULL_HANDLE;
  commands_ = VK_NULL_HANDLE;
  copy_.reset();
  read_back_.reset();
  // The swapchain and the helpers hold a reference to the context, so they must go before it.
  swapchain_.reset();
  context_.reset();  // device, surface, messenger, instance
}

void VulkanDriver::FinishPresenting() {
  // Once only: a destruction left to the window-system thread is never run beside it.
  if (presenting_finished_) return;
  presenting_finished_ = true;
  if (window_system_ != nullptr) {
    // A call still hanging in the window system gets the present's bound, no more; an idle
    // thread the time the destruction takes.
    const std::uint64_t bound = window_system_->Busy() ? kPresentWaitNs : kShutdownWaitNs;
    // The task has its own reference to the presenter. If the wait runs out, the presenter and its
    // Vulkan objects stay alive for the thread that is still using them, even after this driver is
    // gone.
    const bool finished = window_system_->Finish([presenter = presenter_] { presenter->Destroy(); },
                                                 std::chrono::nanoseconds(bound));
    window_system_.reset();
    if (!finished) records_->NoteWindowSystemLeft();
  } else {
    presenter_->Destroy();
  }
}

// The host side ends first, so no present is still being started by this driver when the guest
// side shuts down.
Result<> VulkanDriver::Shutdown() {
  FinishPresenting();
  return guest_.Shutdown();
}

// The presenter's display is set first and released again if the guest side refuses, so a failure
// leaves neither with a display from this call.
Result<> VulkanDriver::InitializeDisplay(const DisplayMode& mode, IGuestMemory* memory,
                                         std::uint32_t frontbuffer_address,
                                         std::uint32_t frontbuffer_pitch) {
  if (Result<> checked =
          presenter_->display().Set(mode, memory, frontbuffer_address, frontbuffer_pitch);
      !checked)
    return checked;
  if (Result<> done =
          guest_.InitializeDisplay(mode, memory, frontbuffer_address, frontbuffer_pitch);
      !done) {
    presenter_->display().Release();
    return done;
  }
  return {};
}

// Undoes InitializeDisplay in reverse order. The staging buffer is not touched, so the last
// picture can still be presented.
void VulkanDriver::ReleaseDisplay(std::uint32_t frontbuffer_address) {
  guest_.ReleaseDisplay(frontbuffer_address);
  presenter_->display().Release();
}

VblankInfo VulkanDriver::WaitForVblank(std::uint32_t timeout_ms) {
  return guest_.WaitForVblank(timeout_ms);
}

Result<> VulkanDriver::ApplyRequest(std::uint32_t first, std::uint32_t second) {
  return guest_.ApplyRequest(first, second);
}

bool VulkanDriver::HasFrame() { return guest_.HasFrame(); }

Result<> VulkanDriver::Present() {
  return gpu_->PresentWith([this](const PresentedFrame& frame) -> Result<> {
    // The number is taken before the outcome is known, so a dropped present uses one up as well
    // and can be told apart in the records.
    const std::uint64_t present = presents_++;
    if (window_system_ == nullptr) return presenter_->PresentOne(frame, present);  // not started
    // Written by the call, read here only once it returned in time.
    auto done = std::make_shared<Result<>>();
    const BoundedWorker::Outcome outcome = window_system_->Run(
        [presenter = presenter_, frame, present, done] {
          *done = presenter->PresentOne(frame, present);
        },
        std::chrono::nanoseconds(kPresentWaitNs));
    switch (outcome) {
      case BoundedWorker::Outcome::kDone:
        return *done;
      case BoundedWorker::Outcome::kLate:
        // No present record is added here: the task is still running, and PresentOne appends its
        // own when it returns.
        records_->NoteWindowSystemLate();
        return MakeError(kErrorKindUnavailable,
                         "vulkan: the window system has not answered the present within 100 ms; "
                         "it goes on without this thread");
      case BoundedWorker::Outcome::kBusy:
      case BoundedWorker::Outcome::kFinished:
        break;
    }
    // The task never ran in these two cases, so PresentOne will add no record and the dropped
    // present is recorded here.
    HostPresentRecord dropped;
    dropped.present = present;
    dropped.skipped = PresentSkip::kWindowSystemBusy;
    records_->presents.Append(dropped);
    return MakeError(kErrorKindUnavailable,
                     "vulkan: the window system has not answered an earlier present; this one is "
                     "dropped");
  });
}

// Appends the record whether PresentFrame succeeded, skipped or failed, then publishes the state
// so that readers of the records see counts that include this present.
Result<> VulkanPresenter::PresentOne(const PresentedFrame& frame, std::uint64_t present) {
  HostPresentRecord record;
  record.present = present;
  Result<> done = PresentFrame(frame, record);
  records_->presents.Append(record);
  Publish();
  return done;
}

void VulkanPresenter::Publish() {
  records_->SetPresenting({state_.counts(), state_.end(), state_.end_message()});
}

// Ends presenting for good as far as PresentFrame is concerned: it tests Ended() before touching
// Vulkan and answers with this message.
void VulkanPresenter::EndOnError(const Error& error) { state_.End(EndOf(error), error.message); }

// Waits for the submitted copy and collects its results. On a timeout or an error in_flight_ stays
// true and nothing is collected, so a later call can try again. Callers use it only while
// in_flight_ is set, as the fence is otherwise not pending.
VkResult VulkanPresenter::FinishInFlight(std::uint64_t timeout_ns) {
  const DeviceFunctions& vkd = context_->vkd();
  const VkResult r = vkd.vkWaitForFences(context_->device(), 1, &done_, VK_TRUE, timeout_ns);
  if (r != VK_SUCCESS) return r;
  in_flight_ = false;
  if (timestamps_ != VK_NULL_HANDLE) {
    std::uint64_t ticks[2] = {};
    if (vkd.vkGetQueryPoolResults(context_->device(), timestamps_, 0, 2, sizeof(ticks), ticks,
                                  sizeof(ticks[0]), VK_QUERY_RESULT_64_BIT) == VK_SUCCESS &&
        ticks[1] >= ticks[0]) {
      const double ns = static_cast<double>(ticks[1] - ticks[0]) *
                        static_cast<double>(context_->properties().limits.timestampPeriod);
      records_->gpu_copies.Append({in_flight_present_, static_cast<std::int64_t>(ns)});
    }
  }
  // Frame number 0 stands for a copy without read-back. Otherwise one entry is appended even if
  // nothing could be decoded, with -1 as the shown value.
  if (in_flight_read_back_frame_ != 0) {
    const std::optional<std::uint32_t> shown = read_back_->Decode(in_flight_format_);
    records_->shown_frames.Append(
        {in_flight_present_, in_flight_read_back_frame_, shown ? std::int64_t{*shown} : -1});
    in_flight_read_back_frame_ = 0;
  }
  return VK_SUCCESS;
}

// Replaces the swapchain, or makes the first one for a window that had no area. The caller must
// look at swapchain_ and state_ afterwards: it may be null with presenting still going on
// (minimised), or null with presenting ended (creation failed).
void VulkanPresenter::Recreate() {
  const DeviceFunctions& vkd = context_->vkd();
  // Nothing may still use the swapchain's images or semaphores.
  vkd.vkDeviceWaitIdle(context_->device());
  if (in_flight_) FinishInFlight(0);
  // The waiter must let go of the old handle before that swapchain is replaced and destroyed.
  if (waiter_) waiter_->SetSwapchain(VK_NULL_HANDLE);
  Result<std::unique_ptr<Swapchain>> made = Swapchain::Make(
      *context_, swapchain_options_, swapchain_ ? swapchain_->handle() : VK_NULL_HANDLE);
  if (!made) {
    swapchain_.reset();
    EndOnError(made.error());
    return;
  }
  // The old swapchain goes after the new one was made from it. None is made while the window has
  // no area (minimised): that is no recreation.
  swapchain_ = std::move(*made);
  if (swapchain_ != nullptr) state_.Recreated();
  if (waiter_) waiter_->SetSwapchain(swapchain_ ? swapchain_->handle() : VK_NULL_HANDLE);
}

// Carries out one present. Before each stage record.skipped is set to the reason that applies if
// the function returns there, so a new early return must come after the right reason has been set.
// An empty success can also mean that nothing was shown, for example while minimised.
Result<> VulkanPresenter::PresentFrame(const PresentedFrame& frame, HostPresentRecord& record) {
  // Why nothing went out, until the present is queued.
  record.skipped = PresentSkip::kNotStarted;
  if (context_ == nullptr) return MakeError(kErrorKindUnavailable, "vulkan: not started");
  record.skipped = PresentSkip::kEnded;
  if (state_.Ended()) return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
  const DeviceFunctions& vkd = context_->vkd();
  const VkDevice device = context_->device();

  // The command buffer, the fence and the staging buffer are all reused below, and the GPU may be
  // using them until the previous copy is done.
  if (in_flight_) {
    const VkResult r = FinishInFlight(kPresentWaitNs);
    // A slow GPU costs only this present: in_flight_ is still set, so the next one waits again.
    // Other failures end presenting.
    if (r == VK_TIMEOUT) {
      record.skipped = PresentSkip::kGpuBusy;
      return MakeError(kErrorKindUnavailable, "vulkan: the previous copy has not finished");
    }
    if (r != VK_SUCCESS) {
      EndOnError(VulkanError("waiting for the previous copy", r).error());
      return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
    }
  }
  record.skipped = PresentSkip::kNoSwapchain;
  if (swapchain_ == nullptr) {
    Recreate();  // the window may have an area again
    if (swapchain_ == nullptr) return {};
  }

  // The frame's own front buffer into the staging buffer.
  record.skipped = PresentSkip::kFailed;
  // Tells the two kinds of failure in Copy apart. Failing to prepare the staging buffer ends
  // presenting, while an error from the display itself fails this present alone.
  bool prepare_failed = false;
  const Result<bool> copied =
      display_.Copy(frame, [&](const FrontBufferShape& shape) -> Result<std::span<std::byte>> {
        if (Result<> prepared = copy_->Prepare(shape.width, shape.height, shape.pitch);
            !prepared) {
          prepare_failed = true;
          return std::unexpected(prepared.error());
        }
        return copy_->staging();
      });
  if (!copied) {
    if (prepare_failed) EndOnError(copied.error());
    return std::unexpected(copied.error());
  }
  if (!*copied && !copy_->prepared()) {
    record.skipped = PresentSkip::kNoDisplay;
    return {};  // no frame was ever copied: nothing to show
  }
  // Else with no new frame, or the display released, the last frame copied is shown again, as a
  // screen keeps it.

  std::uint32_t image = 0;
  // Taken once for both attempts, so acquire_ns includes the time spent recreating the swapchain
  // between them.
  const std::int64_t acquire_begin = Now();
  VkResult r = vkd.vkAcquireNextImageKHR(device, swapchain_->handle(), kPresentWaitNs, acquired_,
                                         VK_NULL_HANDLE, &image);
  PresentNext acquired = state_.Note(PresentStep::kAcquire, r);
  if (acquired == PresentNext::kRecreateNow) {
    // Out of date: the frame goes out on the new swapchain, acquired once more in this present.
    Recreate();
    if (swapchain_ == nullptr || state_.Ended()) {
      record.acquire_ns = Now() - acquire_begin;
      record.skipped = state_.Ended() ? PresentSkip::kEnded : PresentSkip::kOutOfDate;
      return state_.Ended() ? MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message())
                            : Result<>{};
    }
    // The out-of-date attempt did not signal acquired_, so the same semaphore can be used again.
    // There is no third attempt in one present.
    r = vkd.vkAcquireNextImageKHR(device, swapchain_->handle(), kPresentWaitNs, acquired_,
                                  VK_NULL_HANDLE, &image);
    acquired = state_.Note(PresentStep::kAcquire, r);
  }
  record.acquire_ns = Now() - acquire_begin;
  switch (acquired) {
    case PresentNext::kSkip:
      record.skipped = PresentSkip::kNoImage;
      return {};
    // The new swapchain was out of date as well. This frame is dropped, and another swapchain is
    // made for the next present.
    case PresentNext::kRecreateNow:
      record.skipped = PresentSkip::kOutOfDate;
      Recreate();
      return {};
    case PresentNext::kEnd:
      record.skipped = PresentSkip::kEnded;
      return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
    case PresentNext::kGoOn:
    // The image is still usable, so it is shown first and the swapchain is replaced at the end of
    // this function.
    case PresentNext::kRecreateAfter:
      break;
  }

  // The image was acquired: a failure from here on ends presenting, as the image cannot be
  // given back unpresented.
  const bool read_back = read_back_ != nullptr && *copied;
  if (read_back) {
    if (Result<> prepared = read_back_->Prepare(swapchain_->extent()); !prepared) {
      EndOnError(prepared.error());
      return std::unexpected(prepared.error());
    }
  }
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (r = vkd.vkResetCommandBuffer(commands_, 0); r != VK_SUCCESS) {
    EndOnError(VulkanError("vkResetCommandBuffer", r).error());
    return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
  }
  if (r = vkd.vkBeginCommandBuffer(commands_, &begin); r != VK_SUCCESS) {
    EndOnError(VulkanError("vkBeginCommandBuffer", r).error());
    return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
  }
  if (timestamps_ != VK_NULL_HANDLE) {
    // Queries must be reset before they are written again, and the reset has to come before the
    // first timestamp in the same recording.
    vkd.vkCmdResetQueryPool(commands_, timestamps_, 0, 2);
    vkd.vkCmdWriteTimestamp(commands_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, timestamps_, 0);
  }
  copy_->Record(commands_, swapchain_->images()[image], swapchain_->extent(),
                read_back ? read_back_.get() : nullptr);
  if (timestamps_ != VK_NULL_HANDLE)
    vkd.vkCmdWriteTimestamp(commands_, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, timestamps_, 1);
  if (r = vkd.vkEndCommandBuffer(commands_); r != VK_SUCCESS) {
    EndOnError(VulkanError("vkEndCommandBuffer", r).error());
    return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
  }

  // Chosen by the acquired image's index, not by present number, since images may be acquired in
  // any order.
  const VkSemaphore rendered = swapchain_->rendered(image);
  // The image is first touched by transfer commands, so only that stage has to wait for the
  // acquire.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &acquired_;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands_;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &rendered;
  // The fence is still signalled from the previous copy and a submit needs it unsignalled. By now
  // that copy has been collected, so nothing waits on the old signal.
  if (r = vkd.vkResetFences(device, 1, &done_); r != VK_SUCCESS) {
    EndOnError(VulkanError("vkResetFences", r).error());
    return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
  }
  if (r = vkd.vkQueueSubmit(context_->queue(), 1, &submit, done_); r != VK_SUCCESS) {
    EndOnError(VulkanError("vkQueueSubmit", r).error());
    return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
  }
  // From here the fence is pending. These values describe this copy for FinishInFlight, which runs
  // in a later present, a Recreate or Destroy, when the current frame is no longer at hand.
  in_flight_ = true;
  in_flight_present_ = record.present;
  in_flight_read_back_frame_ = read_back ? frame.number : 0;
  in_flight_format_ = swapchain_->format();

  const VkSwapchainKHR handle = swapchain_->handle();
  // Separate from record.present, which also counts presents that never reached the queue. The id
  // advances only when the waiter has been told of it.
  const std::uint64_t present_id = next_present_id_;
  VkPresentIdKHR id{};
  id.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
  id.swapchainCount = 1;
  id.pPresentIds = &present_id;
  VkPresentInfoKHR present{};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  // The id structure belongs to an extension, so it is chained only when there is a waiter, which
  // exists only if the context has present wait.
  present.pNext = waiter_ ? &id : nullptr;
  present.waitSemaphoreCount = 1;
  // Presenting waits for the semaphore that the copy signals, so the image is not shown half
  // written.
  present.pWaitSemaphores = &rendered;
  present.swapchainCount = 1;
  present.pSwapchains = &handle;
  present.pImageIndices = &image;
  const std::int64_t present_begin = Now();
  r = vkd.vkQueuePresentKHR(context_->queue(), &present);
  record.returned_ns = Now();
  record.queue_present_ns = record.returned_ns - present_begin;
  // Set whatever the call returned; the result itself is judged by state_ just below.
  record.queued = true;
  record.skipped = PresentSkip::kNone;
  const PresentNext presented = state_.Note(PresentStep::kQueuePresent, r);
  // After any other result the waiter gets nothing to wait for, and the same id is used for the
  // next present.
  if (waiter_ && (presented == PresentNext::kGoOn || presented == PresentNext::kRecreateAfter)) {
    waiter_->Presented(record.present, present_id, record.returned_ns);
    ++next_present_id_;
  }
  if (presented == PresentNext::kEnd)
    return MakeError(kErrorKindUnavailable, "vulkan: " + state_.end_message());
  // Put off until the acquired image has gone through the queue. Recreate then waits for the
  // device, so a present that ends here also takes in the copy just submitted.
  if (acquired == PresentNext::kRecreateAfter || presented == PresentNext::kRecreateAfter ||
      presented == PresentNext::kRecreateNow) {
    Recreate();
  }
  return {};
}

// ---- VulkanDriverFactory ------------------------------------------------------------------------

std::shared_ptr<VulkanDriverFactory> VulkanDriverFactory::Register(DriverRegistry& registry,
                                                                   std::string name,
                                                                   VulkanDriverConfig config) {
  auto factory = std::make_shared<VulkanDriverFactory>(std::move(config));
  registry.Add(DriverType::kGraphics, std::move(name),
               [factory](IDriverContext&) { return factory->Make(); });
  return factory;
}

VulkanDriverFactory::VulkanDriverFactory(VulkanDriverConfig config) : config_(std::move(config)) {}

// Takes effect for drivers made later, as each has its own copy. The config is not checked here; a
// bad one shows up as an error from Make.
void VulkanDriverFactory::SetConfig(VulkanDriverConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

// The lock is held throughout, so the config that was validated is the one the driver gets, even
// if SetConfig is called at the same time.
Result<std::unique_ptr<IDriver>> VulkanDriverFactory::Make() {
  std::lock_guard lock(mutex_);
  if (Result<> valid = ValidateConfig(config_); !valid) return std::unexpected(valid.error());
  Made made{std::make_shared<SimulatedGpu>(config_.guest), std::make_shared<VulkanRecords>()};
  // The factory keeps its own references, so the GPU and the records of a driver can still be read
  // after the driver is destroyed. The list grows by one entry per driver made.
  made_.push_back(made);
  return std::make_unique<VulkanDriver>(config_, made.gpu, made.records);
}

// None before the first successful Make. A Make that fails validation adds nothing, so the
// previous driver's entry is still the latest. The caller gets a copy that shares ownership.
std::optional<VulkanDriverFactory::Made> VulkanDriverFactory::Latest() const {
  std::lock_guard lock(mutex_);
  if (made_.empty()) return std::nullopt;
  return made_.back();
}

}  // namespace vek::hostsim::vulkan
