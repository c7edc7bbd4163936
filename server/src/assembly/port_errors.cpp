#include "assembly/port_errors.h"

#include "domain/name_checks.h"
#include "domain/redaction.h"
#include "domain/unicode_text.h"
#include "platform/system_path.h"

namespace wrenfold {

AppError with_alias_detail(AppError error, std::string_view alias) {
    error.detail = std::string(alias);
    return error;
}

AppError app_error_from_rest_error(const RestError& error) {
    if (const CliError* cli = error.cli_error(); cli && cli->kind() == CliError::Kind::Cancelled) {
        return cancelled_error();
    }
    if (error.kind() == RestError::Kind::Prerequisite) {
        return make_app_error(ErrorKind::Prerequisite, error.text());
    }
    return make_app_error(ErrorKind::Operation, format_rest_error(error));
}

AppError app_error_from_field_catalog_error(const FieldListingError& error) {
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
    if (error.cleanup_error) {
        push_non_blank(mapped.messages, format_workspace_error(*error.cleanup_error));
    }
    return mapped;
}

RestError redact_rest_error(const RestError& error) {
    // A cancellation stays one, so the user's cancel is shown as such and not as a failure.
    if (const CliError* cli = error.cli_error(); cli && cli->kind() == CliError::Kind::Cancelled) {
        return error;
    }
    return RestError::message(redact_json_secrets(format_rest_error(error)));
}

AppResult<std::string> require_org_alias(const std::optional<std::string>& alias) {
    if (!alias || is_blank(*alias)) {
        return std::unexpected(
            make_app_error(ErrorKind::Validation, std::string(kRequiresOrgEndpoint)));
    }
    return *alias;
}

AppResult<std::string> require_org_alias(const WorkflowEndpoint& side) {
    if (!side.is_org()) {
        return require_org_alias(std::optional<std::string>());
    }
    return require_org_alias(std::optional<std::string>(side.as_org().alias));
}

std::expected<WorkspaceSettings, std::string> workspace_settings_for(std::string_view folder) {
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
        return std::unexpected(make_app_error(ErrorKind::Operation, std::move(settings.error())));
    }
    return std::move(*settings);
}

UserPermissionCatalog user_permissions_from_description(const SObjectDescription& description) {
    constexpr std::string_view kPrefix = "Permissions";
    UserPermissionCatalog catalog;
    for (const std::string& name : description.field_order) {
        const auto found = description.fields.find(name);
        if (found == description.fields.end() || !name.starts_with(kPrefix)) {
            continue;
        }
        const SObjectField& field = found->second;
        catalog.field_names.insert(name);
        if (!is_blank(field.label)) {
            catalog.names_by_label[field.label] = name.substr(kPrefix.size());
        }
    }
    return catalog;
}

} // namespace wrenfold
