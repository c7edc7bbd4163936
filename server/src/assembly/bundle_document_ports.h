// The two ports through which a comparison reads Revenue Cloud records: the document port fills
// the comparison's two projects with the product bundle and constraint model documents of both
// orgs, and the graph port answers which constraint models tag the selected bundles. Each call
// makes its own record gateway; the assembly installs both.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app_ports.h"
#include "assembly/record_ports.h"
#include "data/record_gateway.h"
#include "model/progress.h"

namespace wrenfold {

// The record gateway of one port call, reading through the REST API of `api_version`.
using RecordGatewayFactory =
    std::function<std::unique_ptr<const RecordGateway>(const std::string& api_version)>;

// A `CliRecordGateway` over the context's CLI gateway and session log for each call.
RecordGatewayFactory cli_record_gateways(RecordPortContext context);

// The API version the graph's gateway is made with; it makes no REST call.
inline constexpr std::string_view kBundleGraphApiVersion = "65.0";

// Reports retrievingMetadata for "ProductBundle" and then "ConstraintModel" (each when its set is
// not empty), reads both orgs (the gateway reads a side's user name; the side's alias names it in
// messages) and writes the documents into the two package folders. The outcome's warnings are
// the retrieval's, then the failures of the source's writes, then the target's.
RevenueCloudDocumentPort
make_revenue_cloud_document_port(std::shared_ptr<ProgressReporter> progress,
                                 RecordGatewayFactory gateways);

BundleGraphPort make_bundle_graph_port(RecordGatewayFactory gateways);

} // namespace wrenfold
