/*
 * Turns the failures of lower layers into `AppError`s or the record gateway's
 * `RecordGatewayError`. These layers include REST and CLI runs, record work, field listings,
 * retrievals, adapters and version activation. Both REST mappings switch on one private
 * classification, `RestFailure`, so the same error gets the same kind and text on either side.
 * Several mappings build on others: the transfer mapping falls back to the record mapping,
 * activation reuses the REST mappings, and adapters reuse the retrieval mapping. Clean-up failures
 * are appended after the main message in the order given, skipping blank ones. The org alias
 * checks and workspace settings round out the helpers.
 */
#include "assembly/port_errors.h"

#include <utility>

#include <fmt/format.h>

#include "domain/name_checks.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"
#include "platform/system_path.h"

namespace wrenfold {

// Any existing detail is overwritten, and the error is taken and returned by value so the call can
// wrap a freshly mapped error.
AppError with_alias_detail(AppError error, std::string_view alias) {
    error.detail = std::string(alias);
    return error;
}

namespace {

// Any CLI cancellation counts, whether or not the process had started. A `RestError` without a CLI
// error is never treated as a cancellation.
bool is_cancelled_run(const RestError& error) {
    const CliError* cli = error.cli_error();
    return cli != nullptr && cli->kind() == CliError::Kind::Cancelled;
}

// The cancel stopped a started `sf`: the request it was handed may have reached the org.
bool is_cancelled_started_run(const RestError& error) {
    const CliError* cli = error.cli_error();
    const CliCancelled* cancelled = cli != nullptr ? cli->get<CliCancelled>() : nullptr;
    return cancelled != nullptr && cancelled->process_started;
}

// What a REST failure is to every mapping of it, so the AppError and the record gateway's error
// cannot word it differently: a cancelled CLI run, the CLI's version check with its text, or a
// failed operation with the error's text. A blank text is no text.
struct RestFailure {
    // `Prerequisite` comes only from a `RestError` of kind `Prerequisite`. Messages, CLI runs
    // without JSON and processes that failed to start are all `Operation`.
    enum class Kind : std::uint8_t { Cancelled, Prerequisite, Operation };
    Kind kind;
    std::string text;
};

RestFailure classify_rest_error(const RestError& error) {
    // The cancellation is checked before anything is formatted. A cancelled run therefore carries
    // no text, not even the CLI's own cancel text.
    if (is_cancelled_run(error)) {
        return {RestFailure::Kind::Cancelled, {}};
    }
    RestFailure failure{error.kind() == RestError::Kind::Prerequisite
                            ? RestFailure::Kind::Prerequisite
                            : RestFailure::Kind::Operation,
                        format_rest_error(error)};
    // A blank text is emptied, so `RestError::message("  ")` gives no AppError message and
    // `RecordGatewayError::failed("")`.
    if (is_blank_text(failure.text)) {
        failure.text.clear();
    }
    return failure;
}

} // namespace

AppError app_error_from_rest_error(const RestError& error) {
    RestFailure failure = classify_rest_error(error);
    // Each of the three kinds returns, so control only leaves the switch for a value outside the
    // enum, which is marked unreachable.
    switch (failure.kind) {
    case RestFailure::Kind::Cancelled:
        return cancelled_error();
    case RestFailure::Kind::Prerequisite:
        return make_app_error(ErrorKind::Prerequisite, std::move(failure.text));
    case RestFailure::Kind::Operation:
        return make_app_error(ErrorKind::Operation, std::move(failure.text));
    }
    std::unreachable();
}

// A cancellation keeps whether `sf` had started. `Prerequisite` and `Operation` both collapse into
// a plain failure with the same text, so the gateway cannot tell a version check apart.
RecordGatewayError record_gateway_error_from_rest(const RestError& error) {
    RestFailure failure = classify_rest_error(error);
    if (failure.kind == RestFailure::Kind::Cancelled) {
        return RecordGatewayError::cancelled(is_cancelled_started_run(error));
    }
    return RecordGatewayError::failed(std::move(failure.text));
}

AppError app_error_from_record_failure(const RecordGatewayError& failure) {
    if (failure.is_cancelled()) {
        return cancelled_error();
    }
    // An empty text yields an `Operation` error with no messages, as the record-failure test
    // shows.
    return make_app_error(ErrorKind::Operation, failure.text);
}

// Differs from the record mapping only on cancellation: the kind is `Cancelled` with the
// transfer's own text instead of the common cancellation error.
AppError app_error_from_transfer_failure(const RecordGatewayError& failure) {
    if (failure.is_cancelled()) {
        return make_app_error(ErrorKind::Cancelled, std::string(kTransferCancelledText));
    }
    return app_error_from_record_failure(failure);
}

AppError app_error_from_fix_cancelled(const FixCancelled& failure) {
    AppError error = cancelled_error();
    // The progress sentence goes after the common cancellation text. For example, 3 deleted of 10
    // with 0 in flight gives "cancelled after 3 of 10 records were deleted." With 2 in flight, it
    // adds that a delete for 2 more was already sent.
    error.messages.push_back(
        failure.in_flight == 0
            ? fmt::format("The target fix was cancelled after {} of {} records were deleted.",
                          failure.deleted, failure.total)
            : fmt::format("The target fix was cancelled after {} of {} records were deleted; a "
                          "delete request for {} more was already sent and may have been applied "
                          "by the target.",
                          failure.deleted, failure.total, failure.in_flight));
    return error;
}

AppError app_error_from_preparation_failure(std::string text) {
    return make_app_error(ErrorKind::Operation, std::move(text));
}

AppError app_error_from_activation_failure(const VersionActivationFailure& failure,
                                           std::string_view alias) {
    // A refusal never reached the org, so it gets no alias detail and keeps the `process_started`
    // that `make_app_error` gives.
    if (const auto* refusal = std::get_if<std::string>(&failure.value)) {
        return make_app_error(ErrorKind::Operation, *refusal);
    }
    AppError error =
        with_alias_detail(app_error_from_rest_error(std::get<RestError>(failure.value)), alias);
    // True only for a cancelled run whose `sf` process had started; a plain failed request leaves
    // it false.
    error.process_started = failure.process_started();
    return error;
}

bool VersionActivationFailure::process_started() const {
    const auto* error = std::get_if<RestError>(&value);
    // False for a refusal and for any non-cancelled `RestError`.
    return error != nullptr && is_cancelled_started_run(*error);
}

RecordGatewayError
record_gateway_error_from_activation_failure(const VersionActivationFailure& failure) {
    if (const auto* refusal = std::get_if<std::string>(&failure.value)) {
        return RecordGatewayError::failed(*refusal);
    }
    return record_gateway_error_from_rest(std::get<RestError>(failure.value));
}

AppError app_error_from_field_catalog_error(const FieldListingError& error) {
    // A cancelled listing becomes the common cancellation, whatever its message.
    if (error.cancelled()) {
        return cancelled_error();
    }
    return make_app_error(ErrorKind::Operation, error.message);
}

AppError app_error_from_repository_error(std::string_view message) {
    return make_app_error(ErrorKind::Operation, std::string(message));
}

AppError app_error_from_retrieve_failure(const RetrieveError& error,
                                         const std::vector<WorkspaceError>& cleanup_errors) {
    // Clean-up messages follow the main one in the order given. A blank one such as " " is dropped
    // by `push_non_blank`.
    AppError mapped = error.kind() == RetrieveError::Kind::Cancelled
                          ? cancelled_error()
                          : make_app_error(ErrorKind::Operation, format_retrieve_error(error));
    for (const WorkspaceError& cleanup : cleanup_errors) {
        push_non_blank(mapped.messages, format_workspace_error(cleanup));
    }
    return mapped;
}

AppError app_error_from_retrieve_failure(const RetrieveFailure& failure) {
    return app_error_from_retrieve_failure(failure.error, failure.cleanup_errors);
}

AppError app_error_from_adapter_error(const AdapterError& error) {
    // A catalogue failure can itself be a cancellation and is checked as such. A `RetrieveFailure`
    // brings its own clean-up messages. Any remaining alternative is formatted as a workspace
    // error.
    AppError mapped = std::visit(
        [](const auto& value) -> AppError {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, AdapterError::Cancelled>) {
                return cancelled_error();
            } else if constexpr (std::is_same_v<V, AdapterError::CatalogFailure>) {
                return value.cancelled() ? cancelled_error()
                                         : make_app_error(ErrorKind::Operation, value.message);
            } else if constexpr (std::is_same_v<V, AdapterError::MessageFailure>) {
                return make_app_error(ErrorKind::Operation, value.text);
            } else if constexpr (std::is_same_v<V, RetrieveFailure>) {
                return app_error_from_retrieve_failure(value);
            } else {
                return make_app_error(ErrorKind::Operation, format_workspace_error(value));
            }
        },
        error.value);
    // The adapter's own clean-up failure comes last, after any the retrieval already added:
    // "cleanup" then "own cleanup".
    if (error.cleanup_error) {
        push_non_blank(mapped.messages, format_workspace_error(*error.cleanup_error));
    }
    return mapped;
}

RestError redact_rest_error(const RestError& error) {
    // A cancellation stays one, so the user's cancel is shown as such and not as a failure.
    if (is_cancelled_run(error)) {
        return error;
    }
    // Every other kind, `Prerequisite` included, is rebuilt as a `Message`. Its masked text
    // therefore later maps to `Operation`, no longer to `Prerequisite`.
    return RestError::message(redact_json_secrets(format_rest_error(error)));
}

AppResult<std::string> require_org_alias(const std::optional<std::string>& alias) {
    // An absent alias and a blank one such as "   " are refused alike with a `Validation` error.
    if (!alias || is_blank(*alias)) {
        return std::unexpected(
            make_app_error(ErrorKind::Validation, std::string(kRequiresOrgEndpoint)));
    }
    return *alias;
}

AppResult<std::string> require_org_alias(const WorkflowEndpoint& side) {
    if (!side.is_org()) {
        // A non-org side goes through the empty optional, so it gets the same refusal text as a
        // missing alias.
        return require_org_alias(std::optional<std::string>());
    }
    return require_org_alias(std::optional<std::string>(side.as_org().alias));
}

std::expected<WorkspaceSettings, std::string> workspace_settings_for(std::string_view folder) {
    // Normalisation is lexical: "/ws/./project/../root" becomes "/ws/root", and the temporary
    // parent becomes "/ws/root/tarnwick".
    const std::filesystem::path anchor = normalize_absolute_path(platform::path_from_text(folder));
    auto settings = build_workspace_settings(anchor, anchor / "tarnwick");
    if (!settings) {
        return std::unexpected(format_workspace_error(settings.error()));
    }
    return std::move(*settings);
}

AppResult<WorkspaceSettings> app_workspace_settings_for(std::string_view folder) {
    auto settings = workspace_settings_for(folder);
    if (!settings) {
        // The workspace error's text is moved into an `Operation` error unchanged.
        return std::unexpected(make_app_error(ErrorKind::Operation, std::move(settings.error())));
    }
    return std::move(*settings);
}

} // namespace wrenfold
